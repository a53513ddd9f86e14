// Locks on POSIX: a record lock on a file's first byte, as Squish writers on
// POSIX take it while they change a base, and a lease that keeps other
// programs from opening a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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

int unlock_first_byte(int fd) {
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  while (::fcntl(fd, F_SETLK, &lock) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

#ifdef F_SETLEASE
// A program that opens the file while the lease is held waits, and this
// program gets SIGIO, which would end it: it is ignored, and the holder
// asks with lease_held() between its steps whether anyone is waiting (the
// system lets that program in after /proc/sys/fs/lease-break-time anyway).
int lease(int fd) {
  static const bool sigio_ignored = std::signal(SIGIO, SIG_IGN) != SIG_ERR;
  (void)sigio_ignored;
  while (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    if (errno == EAGAIN || errno == EBUSY) {
      return EAGAIN;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// While a break is under way the lease reads as what it is being broken to;
// once the system broke it, as none.
int lease_held(int fd) {
  return ::fcntl(fd, F_GETLEASE) == F_WRLCK ? 1 : 0;
}
#else
int lease(int) {
  return ENOTSUP;
}
int lease_held(int) {
  return 1;
}
#endif

}  // namespace areareap
