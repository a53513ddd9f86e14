// Locks on POSIX: a record lock on a file's first byte, as Squish writers on
// POSIX take it while they change a base.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_platform.h"

namespace areareap {

// The file must be open for reading for a shared lock and for writing for
// an exclusive one. Like every record lock, it goes with the first close of
// any descriptor of the file in this process.
int lock_first_byte(int fd, LockKind kind) {
  struct flock lock = {};
  lock.l_type = kind == LockKind::kShared ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  while (::fcntl(fd, F_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) {
      return EAGAIN;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace areareap
