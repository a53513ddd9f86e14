// Locks on Windows: the lock on a file's first byte that Squish writers on
// Windows take, with LockFileEx. It binds every handle but its own, readers
// included, until the handle is closed.
#include <windows.h>

#include <cerrno>

#include "platform/win32_platform.h"

namespace areareap {

int lock_first_byte(HANDLE file, LockKind kind) {
  OVERLAPPED at{};
  DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (::LockFileEx(file, flags, 0, 1, 0, &at)) {
    return 0;
  }
  DWORD error = ::GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EAGAIN : EIO;
}

int unlock_first_byte(HANDLE file) {
  OVERLAPPED at{};
  return ::UnlockFileEx(file, 0, 1, 0, &at) ? 0 : EIO;
}

}  // namespace areareap
