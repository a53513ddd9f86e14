// Starting the check and fix programs on POSIX: /bin/sh runs each command
// line, or, when a line needs nothing from it, the program starts directly.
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/posix_platform.h"

namespace areareap {
namespace {

constexpr char kShell[] = "/bin/sh";
// The statuses a shell gives for a command it could not start: found but
// not executable, and not found.
constexpr int kStatusCannotExecute = 126;
constexpr int kStatusCannotStart = 127;
// What a shell exits with for a command that a signal ended: 128 and the
// signal.
constexpr int kStatusSignalBase = 128;
// What run_command gives for a child that a signal ended: 256 and the signal,
// which no exit status can be, so a program that exits with 139 on its own
// is not taken for one that crashed.
constexpr int kStatusDiedBase = 256;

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

// Starting children. Both roads start the child with an empty signal mask
// and wait for it, retrying when a signal interrupts the wait.
int spawn(const char* program, bool search_path, const std::vector<const char*>& argv,
          char* const* envp, pid_t& pid) {
  posix_spawnattr_t attr;
  if (int error = posix_spawnattr_init(&attr); error != 0) {
    return error;  // the attributes are no use then, nor to be destroyed
  }
  sigset_t empty;
  sigemptyset(&empty);
  int rc = posix_spawnattr_setsigmask(&attr, &empty);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  }
  char* const* args = const_cast<char* const*>(argv.data());
  if (rc == 0) {
    rc = search_path ? posix_spawnp(&pid, program, nullptr, &attr, args, envp)
                     : posix_spawn(&pid, program, nullptr, &attr, args, envp);
  }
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

// The user interrupted the child: stop the way a shell does, by the same
// signal. Everything written so far has already reached the files.
[[noreturn]] void stop_by_signal(int sig) {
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

// The status of a command from the wait status of the child that ran it
// (the program itself, or the shell): its exit code, but 256 and the signal
// for a command that died of one. A shell (or a script) that exits with 128
// and a signal's number says that its command died of that signal, and has
// said so itself: SIGINT and SIGQUIT included, since the command alone was
// stopped. A child that a signal ended is reported as a shell reports it.
int status_of_command(int status) {
  if (status < 0) {
    return kStatusCannotStart;
  }
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    bool signal_number = code > kStatusSignalBase && code < kStatusSignalBase + NSIG;
    return signal_number ? kStatusDiedBase + (code - kStatusSignalBase) : code;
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
  return kStatusDiedBase + sig;
}

}  // namespace

PosixPlatform::PosixPlatform(bool start_directly) {
  direct_start_ = start_directly && direct_start_possible() && shell_environment(environment_);
  std::transform(environment_.begin(), environment_.end(),
                 std::back_inserter(environment_pointers_),
                 [](std::string& entry) { return entry.data(); });
  environment_pointers_.push_back(nullptr);
}

int PosixPlatform::run_command(const std::string& line) {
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
      return status_of_command(wait_for(pid));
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
    // The shell itself was interrupted: so is the run.
    stop_by_signal(WTERMSIG(status));
  }
  return status_of_command(status);
}

// A line that failed to start directly went to the shell, which gave
// these for it too.
bool PosixPlatform::cannot_start(int status) {
  return status == kStatusCannotExecute || status == kStatusCannotStart;
}

bool PosixPlatform::died(int status) {
  return status > kStatusDiedBase && status < kStatusDiedBase + NSIG;
}

int PosixPlatform::quote_argument(std::string_view word, std::string& out) {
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

}  // namespace areareap
