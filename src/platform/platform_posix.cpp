// The platform on POSIX systems: /bin/sh runs the command lines (or, when a
// line needs nothing from it, the program starts directly), files are plain
// descriptors, and names are also found when only their letter case differs,
// as they would be on the systems the message bases come from.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"

namespace areareap {
namespace {

constexpr char kShell[] = "/bin/sh";
// The statuses a shell gives for a command it could not start: found but
// not executable, and not found.
constexpr int kStatusCannotExecute = 126;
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
      if (n >= 0) {
        return static_cast<long>(n);
      }
      if (errno != EINTR) {
        return -static_cast<long>(errno);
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

  int size(std::uint64_t& length) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      return errno;
    }
    length = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }

  int truncate(std::uint64_t length) override {
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      if (errno != EINTR) {
        return errno;
      }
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

// `name` with A-Z folded to a-z, into `out` (reused, so a lookup allocates
// nothing once the buffer has grown).
void fold_into(std::string_view name, std::string& out) {
  out.assign(name);
  std::transform(out.begin(), out.end(), out.begin(), fold_case);
}

// What is known of one directory: its names keyed by their case-folded form,
// read once and kept while the directory stays unchanged. Until the next
// child program runs nothing of this program's changes it, so it is trusted
// without a look; after that one stat of the directory tells whether it
// changed (a fix program renames files). A name it lacks is missing at no
// cost; a name it holds is confirmed with a stat, so a listing that is a
// moment old can only pass over an area that just appeared, never invent one.
struct Listing {
  enum class State { kMissing, kUnreadable, kListed };
  State state = State::kMissing;
  std::uint64_t generation = 0;  // the child generation it was last looked at in
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {};
  std::time_t read_at = 0;
  std::unordered_map<std::string, std::string> names;
};

// Whether the listing still shows the directory as `st` does. A directory
// changed within the second the listing was read may have changed again
// without its time moving on: such a listing is read again.
bool still_current(const Listing& listing, const struct stat& st) {
  return listing.state == Listing::State::kListed && listing.device == st.st_dev &&
         listing.inode == st.st_ino && listing.modified.tv_sec == st.st_mtim.tv_sec &&
         listing.modified.tv_nsec == st.st_mtim.tv_nsec &&
         listing.modified.tv_sec < listing.read_at - 1;
}

void read_listing(const std::string& dir, const struct stat& st, Listing& listing) {
  listing.names.clear();
  listing.read_at = std::time(nullptr);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    listing.state = Listing::State::kUnreadable;
    return;
  }
  listing.state = Listing::State::kListed;
  listing.device = st.st_dev;
  listing.inode = st.st_ino;
  listing.modified = st.st_mtim;
  std::string key;
  while (const struct dirent* entry = ::readdir(d)) {
    fold_into(entry->d_name, key);
    listing.names.emplace(key, entry->d_name);
  }
  ::closedir(d);
}

bool is_there(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

// Starting children. Both roads start the child with an empty signal mask
// and wait for it, retrying when a signal interrupts the wait.
int spawn(const char* program, bool search_path, const std::vector<const char*>& argv,
          char* const* envp, pid_t& pid) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  char* const* args = const_cast<char* const*>(argv.data());
  int rc = search_path ? posix_spawnp(&pid, program, nullptr, &attr, args, envp)
                       : posix_spawn(&pid, program, nullptr, &attr, args, envp);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// The wait status of the child, or -1 when it cannot be had.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return status;
}

// The direct start. `sh -c LINE` does nothing but run one program when every
// word of the line is plain (no quoting, expansion, redirection or operator),
// the first word is not an assignment, a reserved word or a built-in, and
// the shell would hand the program the environment it got. The rest is the
// shell's own doing and is left to it: a program that is not found, cannot
// be executed or is a script without #! fails to start here, and the line
// then goes to the shell, which runs it or says why as it always would.

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Reserved words and built-ins of dash and bash, all of them: running a
// program of the same name instead would change what the line does.
bool is_shell_word(std::string_view word) {
  static const std::unordered_set<std::string_view> kWords = {
      "if",       "then",    "else",   "elif",    "fi",        "do",       "done",     "case",
      "esac",     "while",   "until",  "for",     "in",        "select",   "function", "time",
      "coproc",   ".",       ":",      "[",       "alias",     "bg",       "bind",     "break",
      "builtin",  "caller",  "cd",     "chdir",   "command",   "compgen",  "complete", "compopt",
      "continue", "declare", "dirs",   "disown",  "echo",      "enable",   "eval",     "exec",
      "exit",     "export",  "false",  "fc",      "fg",        "getopts",  "hash",     "help",
      "history",  "jobs",    "kill",   "let",     "local",     "logout",   "mapfile",  "popd",
      "printf",   "pushd",   "pwd",    "read",    "readarray", "readonly", "return",   "set",
      "shift",    "shopt",   "source", "suspend", "test",      "times",    "trap",     "true",
      "type",     "typeset", "ulimit", "umask",   "unalias",   "unset",    "wait"};
  return kWords.count(word) != 0;
}

// The words of a line that needs nothing from the shell; false otherwise.
bool split_simple_command(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  for (char c : line) {
    if (is_blank(c)) {
      if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
    } else if (is_plain_word_char(c)) {
      word.push_back(c);
    } else {
      return false;
    }
  }
  if (!word.empty()) {
    words.push_back(std::move(word));
  }
  return !words.empty() && words[0].find('=') == std::string::npos && !is_shell_word(words[0]);
}

bool is_shell_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool names_current_directory(const char* dir) {
  struct stat named;
  struct stat current;
  return dir[0] == '/' && ::stat(dir, &named) == 0 && ::stat(".", &current) == 0 &&
         named.st_dev == current.st_dev && named.st_ino == current.st_ino;
}

// The environment the shell hands its children, when it is the one this
// program got except for PWD: dash sets PWD to the current directory unless
// it already names it. Any other change the shell would make (dropping a
// name it cannot hold, resetting IFS, OPTIND or PPID, merging duplicates)
// keeps the direct start off.
bool shell_environment(std::vector<std::string>& storage) {
  storage.clear();
  std::unordered_set<std::string_view> names;
  bool pwd_kept = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
      return false;
    }
    std::string_view name = text.substr(0, eq);
    std::string_view value = text.substr(eq + 1);
    if (!is_shell_name(name) || !names.insert(name).second || name == "PPID" ||
        (name == "IFS" && value != " \t\n") || (name == "OPTIND" && value != "1")) {
      return false;
    }
    if (name == "PWD") {
      pwd_kept = names_current_directory(*entry + eq + 1);
      if (!pwd_kept) {
        continue;
      }
    }
    storage.emplace_back(text);
  }
  if (!pwd_kept) {
    std::array<char, 4096> cwd{};
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      return false;
    }
    storage.push_back(std::string("PWD=") + cwd.data());
  }
  return true;
}

// Whether the direct start may be used at all: /bin/sh must be the shell
// whose start-up it copies, and PATH must be one both search alike.
bool direct_start_possible() {
  std::array<char, 4096> shell{};
  ssize_t n = ::readlink(kShell, shell.data(), shell.size() - 1);
  std::string target = n > 0 ? std::string(shell.data(), static_cast<std::size_t>(n)) : "";
  std::string_view base = std::string_view(target).substr(target.rfind('/') + 1);
  const char* path = std::getenv("PATH");
  return base == "dash" && path != nullptr && std::strchr(path, '%') == nullptr;
}

// The exit status a shell gives for a wait status: the child's own code, or
// 128 plus the signal that ended it.
int exit_status_of(int status) {
  if (status < 0) {
    return kStatusCannotStart;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kStatusSignalBase + WTERMSIG(status);
}

// The status the shell would give for a child it waited for, with the
// message it prints for one that a signal ended.
int status_as_shell_gives_it(int status) {
  if (status < 0 || WIFEXITED(status)) {
    return exit_status_of(status);
  }
  int sig = WTERMSIG(status);
  if (sig != SIGINT && sig != SIGPIPE) {
    std::string message = ::strsignal(sig);
    if (WCOREDUMP(status)) {
      message += " (core dumped)";
    }
    message += "\n";
    (void)std::fwrite(message.data(), 1, message.size(), stderr);
  }
  return exit_status_of(status);
}

class PosixPlatform : public Platform {
 public:
  explicit PosixPlatform(bool start_directly) {
    direct_start_ = start_directly && direct_start_possible() && shell_environment(environment_);
    std::transform(environment_.begin(), environment_.end(),
                   std::back_inserter(environment_pointers_),
                   [](std::string& entry) { return entry.data(); });
    environment_pointers_.push_back(nullptr);
  }

  int run_command(const std::string& line) override {
    // What this program printed must come before what the child prints.
    flush_console();
    // The child may change any directory.
    ++generation_;

    if (direct_start_ && split_simple_command(line, words_)) {
      std::vector<const char*> argv;
      std::transform(words_.begin(), words_.end(), std::back_inserter(argv),
                     [](const std::string& word) { return word.c_str(); });
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (spawn(argv[0], true, argv, environment_pointers_.data(), pid) == 0) {
        return status_as_shell_gives_it(wait_for(pid));
      }
    }

    const std::vector<const char*> argv = {"sh", "-c", line.c_str(), nullptr};
    pid_t pid = 0;
    if (spawn(kShell, false, argv, environ, pid) != 0) {
      return kStatusCannotStart;
    }
    int status = wait_for(pid);
    if (status >= 0 && WIFSIGNALED(status) &&
        (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT)) {
      stop_by_signal(WTERMSIG(status));
    }
    return exit_status_of(status);
  }

  // A line that failed to start directly went to the shell, which gave
  // these for it too.
  bool cannot_start(int status) override {
    return status == kStatusCannotExecute || status == kStatusCannotStart;
  }

  int quote_argument(std::string_view word, std::string& out) override {
    if (!word.empty() && std::all_of(word.begin(), word.end(), is_plain_word_char)) {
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

  // The name exists as it is, or in the same directory with other letter
  // case in A-Z.
  bool exists(const std::string& name) override {
    std::size_t slash = name.rfind('/');
    std::string_view dir = slash == std::string::npos ? std::string_view(".")
                                                      : std::string_view(name).substr(0, slash);
    std::string_view base = slash == std::string::npos ? std::string_view(name)
                                                       : std::string_view(name).substr(slash + 1);
    if (base.empty()) {
      return is_there(name);
    }
    if (dir.empty()) {
      dir = "/";
    }
    const Listing& listing = listing_of(dir);
    switch (listing.state) {
      case Listing::State::kMissing:
        return false;
      case Listing::State::kUnreadable:
        return is_there(name);
      case Listing::State::kListed:
        break;
    }
    fold_into(base, folded_);
    auto found = listing.names.find(folded_);
    if (found == listing.names.end()) {
      return false;
    }
    return is_there(name) ||
           is_there((dir == "/" ? std::string() : std::string(dir)) + "/" + found->second);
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

  // The listing of a directory, looked at when a child program ran since.
  // Areas mostly share a directory, so the last one is at hand.
  const Listing& listing_of(std::string_view dir) {
    if (last_listing_ == nullptr || dir != last_dir_) {
      last_dir_.assign(dir);
      last_listing_ = &listings_[last_dir_];
    }
    Listing& listing = *last_listing_;
    if (listing.generation == generation_) {
      return listing;
    }
    listing.generation = generation_;
    struct stat st;
    if (::stat(last_dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      listing.state = Listing::State::kMissing;
      listing.names.clear();
    } else if (!still_current(listing, st)) {
      read_listing(last_dir_, st, listing);
    }
    return listing;
  }

  // Node-based: a listing stays where it is while others are added.
  std::unordered_map<std::string, Listing> listings_;
  std::string last_dir_;
  Listing* last_listing_ = nullptr;
  std::string folded_;
  // Counts the child programs started (from 1), so that listings are looked
  // at again after each.
  std::uint64_t generation_ = 1;
  bool direct_start_ = false;
  std::vector<std::string> environment_;
  std::vector<char*> environment_pointers_;
  std::vector<std::string> words_;
};

}  // namespace

void open_missing_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor is the one missing, so it lands there.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::close(opened);
    }
  }
}

std::unique_ptr<Platform> make_system_platform(bool start_directly) {
  return std::make_unique<PosixPlatform>(start_directly);
}

}  // namespace areareap
