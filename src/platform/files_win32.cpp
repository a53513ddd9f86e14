// Files on Windows: C runtime descriptors with no sharing restriction and
// CR LF line ends; the file system finds names in any letter case by itself.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32_platform.h"

namespace areareap {
namespace {

constexpr std::size_t kIoChunk = std::size_t{64} * 1024;

// The C runtime's error code for a Windows error, for the few a file open
// meets; the report then uses the runtime's text.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    default:
      return EIO;
  }
}

// The volume and file index that tell one file from another.
int identity_of(HANDLE handle, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) {
    return errno_of(::GetLastError());
  }
  id = {info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return 0;
}

// The identity, length and last write of a file.
int stamp_of(HANDLE handle, FileStamp& out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) {
    return errno_of(::GetLastError());
  }
  out.id = {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.modified = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  return 0;
}

// A C runtime descriptor in binary mode. The configuration file is read as
// it stands (its reader handles CR LF and Ctrl-Z the same on every
// platform); written text gets CR LF line ends here, in one write per call.
class CrtFile : public File {
 public:
  explicit CrtFile(int fd, bool text = true, bool alone = false)
      : fd_(fd), text_(text), alone_(alone) {}
  ~CrtFile() override {
    if (fd_ >= 0) {
      ::_close(fd_);
    }
  }

  long read(char* data, std::size_t size) override {
    int n = ::_read(fd_, data, static_cast<unsigned>(std::min(size, kIoChunk)));
    return n >= 0 ? n : -static_cast<long>(errno);
  }

  int write(const char* data, std::size_t size) override {
    std::string text;
    text.reserve(size + size / 16);
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == '\n' && text_) {
        text.push_back('\r');
      }
      text.push_back(data[i]);
    }
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      int n = ::_write(fd_, p, static_cast<unsigned>(std::min(left, kIoChunk)));
      if (n < 0) {
        return errno;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    return 0;
  }

  int seek(std::uint64_t offset) override {
    return ::_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0 ? errno : 0;
  }

  int sync() override { return ::FlushFileBuffers(handle()) ? 0 : errno_of(::GetLastError()); }

  // Windows files have no permission bits of this kind: nothing to keep.
  int permissions(std::uint32_t& mode) override {
    mode = 0;
    return 0;
  }
  int set_permissions(std::uint32_t) override { return 0; }

  int size(std::uint64_t& length) override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle(), &size)) {
      return errno_of(::GetLastError());
    }
    length = static_cast<std::uint64_t>(size.QuadPart);
    return 0;
  }

  // A file opened for appending cannot change its length through its own
  // handle; a second handle to the same file, with write access, can.
  int truncate(std::uint64_t length) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    // Through this handle where it may write: it holds the file's locks, and
    // a file opened alone has no other handle. An append handle cannot set
    // the length: a second handle for writing does.
    if (::SetFileInformationByHandle(handle(), FileEndOfFileInfo, &end, sizeof(end))) {
      return 0;
    }
    HANDLE writer = ::ReOpenFile(handle(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (writer == INVALID_HANDLE_VALUE) {
      return errno_of(::GetLastError());
    }
    BOOL done = ::SetFileInformationByHandle(writer, FileEndOfFileInfo, &end, sizeof(end));
    DWORD error = ::GetLastError();
    ::CloseHandle(writer);
    return done ? 0 : errno_of(error);
  }

  int try_lock(LockKind kind) override { return lock_first_byte(handle(), kind); }
  int unlock() override { return unlock_first_byte(handle()); }

  // A file opened alone keeps every other program out already.
  int try_lease() override { return alone_ ? 0 : ENOTSUP; }

  int identity(FileId& id) override { return identity_of(handle(), id); }
  int stamp(FileStamp& out) override { return stamp_of(handle(), out); }

  bool regular() override {
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileType(handle()) == FILE_TYPE_DISK &&
           ::GetFileInformationByHandle(handle(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  int close() override {
    int fd = fd_;
    fd_ = -1;
    return ::_close(fd) == 0 ? 0 : errno;
  }

 private:
  HANDLE handle() const { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)); }

  int fd_;
  bool text_;
  bool alone_;
};

// A file opened for appending by the system itself: every write lands at the
// end as one operation, so lines another program appends meanwhile are never
// overwritten (the C runtime's append mode seeks first, then writes).
OpenResult open_for_appending(const std::string& name) {
  OpenResult result;
  HANDLE handle = ::CreateFileA(name.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    result.error = errno_of(::GetLastError());
    return result;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    result.error = errno;
    ::CloseHandle(handle);
    return result;
  }
  result.file = std::make_unique<CrtFile>(fd);
  return result;
}

// A file opened by the system with every sharing allowed, deleting and
// renaming included, or, `alone`, with none: no other program may open it
// then, and one that has it open already makes the open fail with EBUSY.
OpenResult open_shared(const std::string& name, DWORD access, DWORD creation, int flags, bool text,
                       bool alone = false) {
  OpenResult result;
  HANDLE handle = ::CreateFileA(name.c_str(), access,
                                alone ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    result.error = error == ERROR_SHARING_VIOLATION && alone ? EBUSY : errno_of(error);
    return result;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    result.error = errno;
    ::CloseHandle(handle);
    return result;
  }
  result.file = std::make_unique<CrtFile>(fd, text, alone);
  return result;
}

}  // namespace

// Asks for no access to the file's contents, which the sharing of a file
// another program opened alone does not refuse.
int Win32Platform::identity(const std::string& name, FileId& id) {
  HANDLE handle = ::CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return errno_of(::GetLastError());
  }
  int error = identity_of(handle, id);
  ::CloseHandle(handle);
  return error;
}

int Win32Platform::rename(const std::string& from, const std::string& to) {
  if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return errno_of(::GetLastError());
}

int Win32Platform::link(const std::string& existing, const std::string& name) {
  if (::CreateHardLinkA(name.c_str(), existing.c_str(), nullptr)) {
    return 0;
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
      error == ERROR_NOT_SAME_DEVICE) {
    return ENOTSUP;
  }
  return errno_of(error);
}

int Win32Platform::remove(const std::string& name) {
  return ::DeleteFileA(name.c_str()) ? 0 : errno_of(::GetLastError());
}

// Judged and removed through one handle: the file removed is the one whose
// identity was looked at.
int Win32Platform::remove_same(const std::string& name, const FileId& id) {
  HANDLE handle = ::CreateFileA(name.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return errno_of(::GetLastError());
  }
  FileId found;
  int error = identity_of(handle, found);
  if (error == 0 && found != id) {
    error = EEXIST;
  }
  if (error == 0) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof(disposition))) {
      error = errno_of(::GetLastError());
    }
  }
  ::CloseHandle(handle);
  return error;
}

// NTFS writes directory entries through with MOVEFILE_WRITE_THROUGH; there
// is no directory to flush by itself.
int Win32Platform::sync_directory(const std::string& /*directory*/) {
  return 0;
}

int Win32Platform::free_space(const std::string& directory, std::uint64_t& bytes) {
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExA(directory.c_str(), &available, nullptr, nullptr)) {
    return errno_of(::GetLastError());
  }
  bytes = available.QuadPart;
  return 0;
}

// Windows file systems do not tell letter case apart: the name finds the
// one file or directory there is, given back in its own letter case, so
// that what is written beside it and what is printed match it.
void Win32Platform::find_names(const std::string& name, std::vector<std::string>& found) {
  found.clear();
  std::size_t slash = name.find_last_of("\\/:");
  std::size_t base_at = slash == std::string::npos ? 0 : slash + 1;
  std::string base = name.substr(base_at);
  // A wildcard would make the name a pattern; no file has one in its name.
  if (base.empty() || base.find_first_of("*?") != std::string::npos) {
    return;
  }
  WIN32_FIND_DATAA entry;
  HANDLE search = ::FindFirstFileA(name.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  ::FindClose(search);
  // A DOS device (con.SQD is the console) answers under its bare name,
  // "con": no file or directory of that name is there.
  if (::lstrcmpiA(entry.cFileName, base.c_str()) == 0) {
    found.push_back(name.substr(0, base_at) + entry.cFileName);
  } else if (entry.cAlternateFileName[0] != '\0' &&
             ::lstrcmpiA(entry.cAlternateFileName, base.c_str()) == 0) {
    // Named by its short name: the long one is the file's name, which the
    // programs name it and its base's other files by.
    found.push_back(name.substr(0, base_at) + entry.cFileName);
  }
}

OpenResult Win32Platform::open(const std::string& name, OpenMode mode) {
  // A directory is no file to read or update: said as such, as on POSIX,
  // not as the "access denied" Windows gives for it.
  if (mode == OpenMode::kRead || mode == OpenMode::kReadPlain || mode == OpenMode::kUpdate ||
      mode == OpenMode::kUpdateAlone) {
    DWORD attributes = ::GetFileAttributesA(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {nullptr, EISDIR};
    }
  }
  int flags = _O_BINARY | _O_NOINHERIT;
  switch (mode) {
    case OpenMode::kRead:
    case OpenMode::kReadPlain:  // no links or FIFOs to keep apart here
      mode = OpenMode::kRead;
      flags |= _O_RDONLY;
      break;
    case OpenMode::kWrite:
      flags |= _O_WRONLY | _O_CREAT | _O_TRUNC;
      break;
    case OpenMode::kAppend:
      return open_for_appending(name);
    case OpenMode::kUpdate:
      return open_shared(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, _O_BINARY, false);
    case OpenMode::kCreateNew:
      return open_shared(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, _O_BINARY, false);
    case OpenMode::kUpdateAlone:
      return open_shared(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, _O_BINARY, false, true);
  }
  OpenResult result;
  if (mode == OpenMode::kRead) {
    return open_shared(name, GENERIC_READ, OPEN_EXISTING, _O_BINARY | _O_RDONLY, true);
  }
  int fd = -1;
  int error = ::_sopen_s(&fd, name.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (error != 0 || fd < 0) {
    result.error = error != 0 ? error : errno;
    return result;
  }
  result.file = std::make_unique<CrtFile>(fd);
  return result;
}

void open_missing_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::_get_osfhandle(fd) != -1) {
      continue;
    }
    int opened = -1;
    if (::_sopen_s(&opened, "NUL", fd == 0 ? _O_RDONLY : _O_WRONLY, _SH_DENYNO, 0) == 0 &&
        opened != fd) {
      (void)::_dup2(opened, fd);
      ::_close(opened);
    }
  }
}

}  // namespace areareap
