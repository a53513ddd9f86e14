// The platform on POSIX systems: /bin/sh runs the command lines, files are
// plain descriptors, and names are also found when only their letter case
// differs, as they would be on the systems the message bases come from.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/platform.h"

namespace areareap {
namespace {

constexpr char kShell[] = "/bin/sh";
// The status a shell gives for a command it could not start.
constexpr int kStatusCannotStart = 127;
constexpr int kStatusSignalBase = 128;

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  long read(char* data, std::size_t size) override {
    for (;;) {
      ssize_t n = ::read(fd_, data, size);
      if (n >= 0 || errno != EINTR) {
        return static_cast<long>(n);
      }
    }
  }

  int write(const char* data, std::size_t size) override {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return errno;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return 0;
  }

  int close() override {
    int fd = fd_;
    fd_ = -1;
    // On Linux the descriptor is gone even when close is interrupted; only a
    // real error (a delayed write failing, say) counts.
    if (::close(fd) != 0 && errno != EINTR) {
      return errno;
    }
    return 0;
  }

 private:
  int fd_;
};

bool is_plain_word_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::strchr("_./:@%+,=-", c) != nullptr && c != '\0';
}

// Console output that fails has nowhere to be reported; the run goes on.
void flush_console() {
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
}

char fold_case(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string folded(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), fold_case);
  return out;
}

// A directory's names, keyed by their case-folded form. Read again whenever
// the directory itself changes (a fix program renames files), so a message
// base directory of thousands of areas is listed once, not once per area.
struct Listing {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {};
  std::unordered_map<std::string, std::string> names;
};

bool same_directory_state(const Listing& listing, const struct stat& st) {
  return listing.device == st.st_dev && listing.inode == st.st_ino &&
         listing.modified.tv_sec == st.st_mtim.tv_sec &&
         listing.modified.tv_nsec == st.st_mtim.tv_nsec;
}

bool read_listing(const std::string& dir, const struct stat& st, Listing& listing) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    return false;
  }
  listing.names.clear();
  listing.device = st.st_dev;
  listing.inode = st.st_ino;
  listing.modified = st.st_mtim;
  while (const struct dirent* entry = ::readdir(d)) {
    listing.names.emplace(folded(entry->d_name), entry->d_name);
  }
  ::closedir(d);
  return true;
}

class PosixPlatform : public Platform {
 public:
  int run_command(const std::string& line) override {
    // What this program printed must come before what the child prints.
    flush_console();

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, kShell, nullptr, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      return kStatusCannotStart;
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        return kStatusCannotStart;
      }
    }
    if (WIFEXITED(status)) {
      return WEXITSTATUS(status);
    }
    int sig = WTERMSIG(status);
    if (sig == SIGINT || sig == SIGQUIT) {
      stop_by_signal(sig);
    }
    return kStatusSignalBase + sig;
  }

  int quote_argument(std::string_view word, std::string& out) override {
    bool plain = !word.empty();
    for (char c : word) {
      plain = plain && is_plain_word_char(c);
    }
    if (plain) {
      out.assign(word);
      return 0;
    }
    out.assign("'");
    for (char c : word) {
      if (c == '\'') {
        out.append("'\\''");
      } else {
        out.push_back(c);
      }
    }
    out.push_back('\'');
    return 0;
  }

  bool exists(const std::string& name) override {
    struct stat st;
    if (::stat(name.c_str(), &st) == 0) {
      return true;
    }
    return exists_in_other_case(name);
  }

  OpenResult open(const std::string& name, OpenMode mode) override {
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kRead:
        flags |= O_RDONLY;
        break;
      case OpenMode::kWrite:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
      case OpenMode::kAppend:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    }
    OpenResult result;
    int fd = ::open(name.c_str(), flags, 0666);
    if (fd < 0) {
      result.error = errno;
      return result;
    }
    if (mode == OpenMode::kRead) {
      // The configuration file must be a file: a directory opens, but reads
      // as nothing useful.
      struct stat st;
      int error = ::fstat(fd, &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : 0);
      if (error != 0) {
        result.error = error;
        ::close(fd);
        return result;
      }
    }
    result.file = std::make_unique<PosixFile>(fd);
    return result;
  }

  std::tm local_time() override {
    std::time_t now = std::time(nullptr);
    std::tm out{};
    localtime_r(&now, &out);
    return out;
  }

  std::string error_text(int error) override { return std::strerror(error); }

  void write_stdout(std::string_view text) override {
    // Out at once, so the banner comes before any message even when both
    // streams go to one file.
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
    (void)std::fflush(stdout);
  }

  void write_stderr(std::string_view text) override {
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
  }

 private:
  // The user interrupted the child: stop the way a shell does, by the same
  // signal. Everything written so far has already reached the files.
  [[noreturn]] static void stop_by_signal(int sig) {
    flush_console();
    (void)std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    (void)std::raise(sig);
    // Not reached unless the signal could not end the process after all.
    // cppcheck-suppress unreachableCode
    std::_Exit(kStatusSignalBase + sig);
  }

  bool exists_in_other_case(const std::string& name) {
    std::size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? "." : name.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty()) {
      return false;
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return false;
    }
    Listing& listing = listings_[dir];
    if (!same_directory_state(listing, st) && !read_listing(dir, st, listing)) {
      listings_.erase(dir);
      return false;
    }
    auto found = listing.names.find(folded(base));
    if (found == listing.names.end()) {
      return false;
    }
    // The listing may be a moment old: make sure the name is still there.
    std::string actual = (dir == "/" ? "" : dir) + "/" + found->second;
    return ::stat(actual.c_str(), &st) == 0;
  }

  std::unordered_map<std::string, Listing> listings_;
};

}  // namespace

std::unique_ptr<Platform> make_system_platform() {
  return std::make_unique<PosixPlatform>();
}

}  // namespace areareap
