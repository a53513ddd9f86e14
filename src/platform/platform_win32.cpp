// The platform on Windows: cmd.exe runs the command lines, files go through
// the C runtime with no sharing restriction and CR LF line ends, and the file
// system finds names in any letter case by itself.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace areareap {
namespace {

// The status given for a command whose interpreter could not be started.
constexpr int kStatusCannotStart = 127;
// What cmd.exe gives for a command it cannot find or start.
constexpr int kStatusCmdCannotStart = 9009;
// What a process ended by Ctrl-C exits with.
constexpr DWORD kStatusControlC = 0xC000013AUL;
constexpr std::size_t kIoChunk = std::size_t{64} * 1024;

// Console output that fails has nowhere to be reported; the run goes on.
void flush_console() {
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
}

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
    default:
      return EIO;
  }
}

// A C runtime descriptor in binary mode. The configuration file is read as
// it stands (the reader above handles CR LF and Ctrl-Z the same on every
// platform); written text gets CR LF line ends here, in one write per call.
class CrtFile : public File {
 public:
  explicit CrtFile(int fd) : fd_(fd) {}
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
      if (data[i] == '\n') {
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
    HANDLE writer = ::ReOpenFile(handle(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (writer == INVALID_HANDLE_VALUE) {
      return errno_of(::GetLastError());
    }
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    BOOL done = ::SetFileInformationByHandle(writer, FileEndOfFileInfo, &end, sizeof(end));
    DWORD error = ::GetLastError();
    ::CloseHandle(writer);
    return done ? 0 : errno_of(error);
  }

  int close() override {
    int fd = fd_;
    fd_ = -1;
    return ::_close(fd) == 0 ? 0 : errno;
  }

 private:
  HANDLE handle() const { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)); }

  int fd_;
};

// Characters cmd.exe acts on outside double quotes; inside them it leaves
// them alone.
bool special_outside_quotes(char c) {
  return std::strchr("&|<>^(),;= \t", c) != nullptr;
}

// Characters cmd.exe acts on even inside double quotes (variables, delayed
// expansion, the quotes themselves) and control characters: a path holding
// one cannot be passed safely at all.
bool special_inside_quotes(char c) {
  auto u = static_cast<unsigned char>(c);
  return c == '%' || c == '!' || c == '"' || u < 0x20 || u == 0x7f;
}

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

std::string system_cmd() {
  char dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryA(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    return "cmd.exe";
  }
  return std::string(dir, n) + "\\cmd.exe";
}

class Win32Platform : public Platform {
 public:
  int run_command(const std::string& line) override {
    // What this program printed must come before what the child prints.
    flush_console();
    // /d: no AutoRun commands from the registry; /s /c "...": the line
    // between the outer quotes runs exactly as written.
    std::string application = system_cmd();
    std::string command = "cmd.exe /d /s /c \"" + line + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(application.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          nullptr, &startup, &process)) {
      return kStatusCannotStart;
    }
    ::CloseHandle(process.hThread);
    DWORD code = kStatusCannotStart;
    if (::WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.hProcess, &code)) {
      code = kStatusCannotStart;
    }
    ::CloseHandle(process.hProcess);
    if (code == kStatusControlC) {
      // The user interrupted: stop the way the child did. Everything written
      // so far has already reached the files.
      flush_console();
      ::ExitProcess(code);
    }
    return static_cast<int>(code);
  }

  bool cannot_start(int status) override {
    return status == kStatusCmdCannotStart || status == kStatusCannotStart;
  }

  int quote_argument(std::string_view word, std::string& out) override {
    bool quote = false;
    for (char c : word) {
      if (special_inside_quotes(c)) {
        return EINVAL;
      }
      quote = quote || special_outside_quotes(c);
    }
    out.assign(quote ? "\"" : "").append(word).append(quote ? "\"" : "");
    return 0;
  }

  bool exists(const std::string& name) override {
    return ::GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  OpenResult open(const std::string& name, OpenMode mode) override {
    int flags = _O_BINARY | _O_NOINHERIT;
    switch (mode) {
      case OpenMode::kRead:
        flags |= _O_RDONLY;
        break;
      case OpenMode::kWrite:
        flags |= _O_WRONLY | _O_CREAT | _O_TRUNC;
        break;
      case OpenMode::kAppend:
        return open_for_appending(name);
    }
    OpenResult result;
    if (mode == OpenMode::kRead) {
      // The configuration file must be a file.
      DWORD attributes = ::GetFileAttributesA(name.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result.error = EISDIR;
        return result;
      }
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

  std::tm local_time() override {
    std::time_t now = std::time(nullptr);
    std::tm out{};
    ::localtime_s(&out, &now);
    return out;
  }

  std::string error_text(int error) override { return std::strerror(error); }

  void write_stdout(std::string_view text) override {
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    (void)std::fflush(stdout);
  }

  void write_stderr(std::string_view text) override {
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
  }
};

}  // namespace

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

// cmd.exe runs every command line here: there is no direct start.
std::unique_ptr<Platform> make_system_platform(bool /*start_directly*/) {
  return std::make_unique<Win32Platform>();
}

}  // namespace areareap
