// Waiting for another program: for the lock on a file's first byte, which
// Squish writers take while they change a base and areareap takes while it
// writes to its batch file, or for whatever else it holds.
#ifndef AREAREAP_COMMON_LOCK_WAIT_H_
#define AREAREAP_COMMON_LOCK_WAIT_H_

#include "platform/platform.h"

namespace areareap {

// How often a lock is tried while it is waited for.
constexpr unsigned kLockPollMs = 100;
constexpr unsigned kMsPerSecond = 1000;

// Tries `attempt` until it succeeds, every `poll_ms`, for up to
// `wait_seconds`: the one loop every wait for another program goes through.
// False when the time ran out.
template <typename Attempt>
bool keep_trying(Platform& platform, unsigned wait_seconds, Attempt attempt,
                 unsigned poll_ms = kLockPollMs) {
  for (unsigned waited = 0;; waited += poll_ms) {
    if (attempt()) {
      return true;
    }
    if (waited >= wait_seconds * kMsPerSecond) {
      return false;
    }
    platform.sleep_ms(poll_ms);
  }
}

// Takes the lock on the file's first byte, waiting up to `wait_seconds` for
// another program to let go of it, in steps of `poll_ms`. Returns 0 once it
// is held; EAGAIN when another program still held it at the end of the
// wait; or the error of a lock that cannot be had at all (ENOLCK from a
// network file system whose lock service is down, ENOTSUP or ENOSYS where
// there are no locks), which a reader may go on without and a writer may
// not: no writer is kept out then.
int lock_waiting(Platform& platform, File& file, LockKind kind, unsigned wait_seconds,
                 unsigned poll_ms = kLockPollMs);

}  // namespace areareap

#endif  // AREAREAP_COMMON_LOCK_WAIT_H_
