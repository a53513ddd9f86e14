#include "common/lock_wait.h"

namespace areareap {

bool lock_waiting(Platform& platform, File& file, LockKind kind, unsigned wait_seconds,
                  unsigned poll_ms) {
  for (unsigned waited = 0;; waited += poll_ms) {
    if (file.try_lock(kind) != EAGAIN) {
      return true;
    }
    if (waited >= wait_seconds * kMsPerSecond) {
      return false;
    }
    platform.sleep_ms(poll_ms);
  }
}

}  // namespace areareap
