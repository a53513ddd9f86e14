// The end-to-end harness on POSIX: the check and fix programs are shell
// scripts, and the run is a child in a process group of its own.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "e2e_harness.h"

namespace areareap {
namespace {

// Writes the shell scripts that act as the check and fix programs, and runs a program as a child
// with its output caught in scratch files. The constructor installs both scripts, which log their
// arguments and answer with the status stored beside the area. run_program forks, sets up the
// child's streams, limits and user, executes the program, and collects the output once the child
// has ended. A while_running callback, such as the one from within_seconds, runs between the fork
// and that wait.
std::string program_script(const std::string& calls, const char* name, const char* extension) {
  return std::string("#!/bin/sh\n") + "{ printf " + name + "; printf ' [%s]' \"$@\"; echo; } >>" +
         calls +
         "\n"
         "status=0\n"
         "[ -f \"$1" +
         extension + "\" ] && status=$(cat \"$1" + extension + "\")\n" +
         "case $status in\n"
         "  sleep) exec sleep 30 ;;\n"
         "  interrupt) kill -INT $PPID; sleep 1 ;;\n"
         "  SEGV|KILL|ABRT) kill -$status $$ ;;\n"
         "  child-*) sh -c \"kill -${status#child-} \\$\\$\"; exit $? ;;\n"
         "esac\n"
         "exit $status\n";
}

}  // namespace

Installation::Installation() {
  std::string calls = dir / "calls";
  dir.write("bin/basechk.exe", program_script(calls, "check", ".chk"), 0755);
  dir.write("bin/fix", program_script(calls, "fix", ".fix"), 0755);
}

RunOutput Installation::run(const std::vector<std::string>& args,
                            const std::function<void(pid_t)>& while_running) const {
  return run_program(AREAREAP_BINARY, args, while_running);
}

std::string Installation::reachable(const std::string& program) const {
  // Only root can switch to another user, so without root the program runs from where it is.
  if (!unprivileged || ::getuid() != 0) {
    return program;
  }
  std::string copy = dir / ("bin/" + std::filesystem::path(program).filename().string());
  std::error_code ignored;
  std::filesystem::create_directories(dir / "bin", ignored);
  // A copy left by an earlier call is kept. Copies go by file name alone, so two programs of the
  // same name would share the first one.
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::skip_existing);
  ::chmod(copy.c_str(), 0755);
  ::chmod((dir / "bin").c_str(), 0755);
  return copy;
}

RunOutput Installation::run_program(const std::string& given, const std::vector<std::string>& args,
                                    const std::function<void(pid_t)>& while_running) const {
  const std::string program = reachable(given);
  std::string out_name = scratch_ / "stdout";
  std::string err_name = scratch_ / "stderr";
  // The child's whole environment is this PATH, with the installation's bin first so that its
  // basechk.exe is the one found.
  std::string path_env = "PATH=" + (dir / "bin") + ":/usr/bin:/bin";
  std::vector<const char*> argv = {program.c_str()};
  for (const std::string& a : args) {
    argv.push_back(a.c_str());
  }
  argv.push_back(nullptr);
  const char* envp[] = {path_env.c_str(), nullptr};

  pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGQUIT, SIG_DFL);
    // A blocked signal mask survives exec, so it is emptied here; otherwise a signal the test
    // sends might never arrive.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The output files are opened before the size limit and the change of user, so neither can
    // stop their creation. A failed setup ends with 126, a failed exec with 127.
    if (out < 0 || err < 0 || ::chdir(dir.path().c_str()) != 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
      ::_exit(126);
    }
    if (close_stderr) {
      ::close(2);
    }
    // A program that crashes says so as it would on a node, without
    // "(core dumped)" or a core file left in the installation.
    struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (file_size_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(file_size_limit),
                             static_cast<rlim_t>(file_size_limit)};
      ::signal(SIGXFSZ, SIG_IGN);
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (address_space_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(address_space_limit),
                             static_cast<rlim_t>(address_space_limit)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (unprivileged && ::getuid() == 0) {
      constexpr uid_t kNobody = 65534;
      // Groups and group id go first: after setuid the process is no longer root and could not
      // change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(126);
      }
    }
    ::execve(argv[0], const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  // The child is not yet reaped, so its pid cannot pass to another process while the callback uses
  // it.
  if (while_running) {
    while_running(pid);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  RunOutput result;
  result.out = scratch_.read("stdout");
  result.err = scratch_.read("stderr");
  // The field not set keeps its default: exit_code stays -1 after a signal, and signal stays 0
  // after a normal exit.
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::function<void(pid_t)> within_seconds(int seconds) {
  return [seconds](pid_t group) {
    // Ten looks a second: 5 seconds make 50 looks, 100 ms apart.
    for (int waited = 0; waited < seconds * 10; ++waited) {
      // Zeroed for each look, because with WNOHANG waitid also returns 0 while the child still
      // runs; only a nonzero si_pid means it has ended.
      siginfo_t info{};
      // Looked at without reaping it: the harness waits for it after.
      if (::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid != 0) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "the run hung";
    ::kill(-group, SIGKILL);
  };
}

}  // namespace areareap
