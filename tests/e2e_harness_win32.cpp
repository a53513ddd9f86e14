// The end-to-end harness on Windows: the check and fix programs are copies of
// the recorder program, and the run is started with CreateProcess.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "e2e_harness.h"

namespace areareap {
namespace {

// One argument as the C runtime splits a command line.
std::string quote_for_runtime(const std::string& arg) {
  // An empty argument must still be quoted, or it would vanish from the command line. Backslashes
  // alone need no quotes, since the runtime takes them literally unless a quote follows.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
    return arg;
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Held-back backslashes are doubled only before a quote, with one more to escape the quote
    // itself: a\"b becomes a\\\"b inside the quotes. Before another character they are written as
    // they came.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote comes next, so trailing backslashes are doubled or the last would escape it:
  // "a b\" is sent as "a b\\".
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

// The handle is inheritable so that the child can write through it, and CREATE_ALWAYS drops what
// an earlier run in this installation left.
HANDLE inheritable_file(const std::string& name) {
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Installation::Installation() {
  std::filesystem::create_directories(dir / "bin");
  for (const char* name : {"bin/basechk.exe", "bin/fix.exe"}) {
    std::filesystem::copy_file(AREAREAP_RECORDER, dir / name);
  }
}

RunOutput Installation::run(const std::vector<std::string>& args,
                            const std::function<void(pid_t)>& while_running) const {
  return run_program(AREAREAP_BINARY, args, while_running);
}

RunOutput Installation::run_program(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::function<void(pid_t)>& while_running) const {
  // CreateProcess gets no separate application name below, so the program has to be the first word
  // of the command line and needs the same quoting.
  std::string command = quote_for_runtime(program);
  for (const std::string& a : args) {
    command += " " + quote_for_runtime(a);
  }
  char system_dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryA(system_dir, MAX_PATH);
  char windows_dir[MAX_PATH];
  UINT m = ::GetWindowsDirectoryA(windows_dir, MAX_PATH);
  std::string bin = dir / "bin";
  std::replace(bin.begin(), bin.end(), '/', '\\');
  // An environment block is a row of NAME=value strings, each ended by a NUL, with one more NUL
  // after the last. The NULs are added as characters because a string literal would stop at them.
  // With only bin and the system directory on PATH, programs on the tester's own PATH are not
  // found.
  std::string environment = "PATH=" + bin + ";" + std::string(system_dir, n) + '\0' +
                            "SystemRoot=" + std::string(windows_dir, m) + '\0' + '\0';

  HANDLE out = inheritable_file(scratch_ / "stdout");
  HANDLE err = inheritable_file(scratch_ / "stderr");
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, environment.data(),
                        dir.path().c_str(), &startup, &process)) {
    throw std::runtime_error("cannot start " + command);
  }
  ::CloseHandle(out);
  ::CloseHandle(err);
  // The callback runs between start and wait, so it can act on the live process; the wait begins
  // only when it returns.
  if (while_running) {
    while_running(static_cast<pid_t>(process.dwProcessId));
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  RunOutput result;
  result.out = scratch_.read("stdout");
  result.err = scratch_.read("stderr");
  result.exit_code = static_cast<int>(code);
  return result;
}

// The command is taken by value because CreateProcess wants a writable buffer. Unlike run_program,
// the child gets the caller's environment and its output is not captured.
long run_command_line(std::string command, const std::string& directory) {
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        directory.c_str(), &startup, &process)) {
    return -1;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  bool got = ::GetExitCodeProcess(process.hProcess, &status) != 0;
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // A result of -1 covers both a process that did not start and a status that could not be read,
  // so callers test for >= 0.
  return got ? static_cast<long>(status) : -1;
}

}  // namespace areareap
