/*
 * Tries a file lock through keep_trying; only EAGAIN means locked, so another error ends the wait
 * with true.
 */
#include "common/lock_wait.h"

namespace areareap {

bool lock_waiting(Platform& platform, File& file, LockKind kind, unsigned wait_seconds,
                  unsigned poll_ms) {
  return keep_trying(
      platform, wait_seconds, [&] { return file.try_lock(kind) != EAGAIN; }, poll_ms);
}

}  // namespace areareap
