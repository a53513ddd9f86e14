/*
 * Polls a file's lock through keep_trying: only EAGAIN earns another try, and any other result
 * ends the wait at once.
 */
#include "common/lock_wait.h"

namespace areareap {

int lock_waiting(Platform& platform, File& file, LockKind kind, unsigned wait_seconds,
                 unsigned poll_ms) {
  int error = 0;
  bool ended = keep_trying(
      platform, wait_seconds,
      [&] {
        error = file.try_lock(kind);
        return error != EAGAIN;
      },
      poll_ms);
  return ended ? error : EAGAIN;
}

}  // namespace areareap
