// Starting the check and fix programs on Windows: cmd.exe runs each
// command line.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32_platform.h"

namespace areareap {
namespace {

// The status given for a command whose interpreter could not be started.
constexpr int kStatusCannotStart = 127;
// What cmd.exe gives for a command it cannot find or start.
constexpr int kStatusCmdCannotStart = 9009;
// What a process ended by Ctrl-C exits with.
constexpr DWORD kStatusControlC = 0xC000013AUL;
// Exit statuses from here up are NTSTATUS errors: the process died (an
// access violation, a stack overflow, an abort) rather than exited.
constexpr DWORD kStatusErrorBase = 0xC0000000UL;

// Console output that fails has nowhere to be reported; the run goes on.
void flush_console() {
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
}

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

std::string system_cmd() {
  char dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryA(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    return "cmd.exe";
  }
  return std::string(dir, n) + "\\cmd.exe";
}

// `text` from code page `from` into code page `to`, every character read
// back the same: EILSEQ when one has no place in `to` (cmd.exe would read
// another name, and another file may bear it). Plain ASCII is the same in
// both.
int convert_code_page(UINT from, UINT to, const std::string& text, std::string& out) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    out = text;
    return 0;
  }
  int size = static_cast<int>(text.size());
  int wide_size = ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (wide_size <= 0) {
    return EILSEQ;
  }
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), wide_size);
  BOOL lossy = FALSE;
  int out_size = ::WideCharToMultiByte(to, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, nullptr, 0,
                                       nullptr, &lossy);
  if (out_size <= 0 || lossy) {
    return EILSEQ;
  }
  out.assign(static_cast<std::size_t>(out_size), '\0');
  ::WideCharToMultiByte(to, WC_NO_BEST_FIT_CHARS, wide.data(), wide_size, out.data(), out_size,
                        nullptr, &lossy);
  std::wstring back(static_cast<std::size_t>(wide_size), L'\0');
  if (lossy ||
      ::MultiByteToWideChar(to, MB_ERR_INVALID_CHARS, out.data(), out_size, back.data(),
                            wide_size) != wide_size ||
      back != wide) {
    return EILSEQ;
  }
  return 0;
}

// The name in the OEM code page, in which cmd.exe reads a batch file, from
// the ANSI one this program and the file system speak.
int ansi_to_oem(const std::string& ansi, std::string& oem) {
  return convert_code_page(CP_ACP, CP_OEMCP, ansi, oem);
}

}  // namespace

int Win32Platform::run_command(const std::string& line) {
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

bool Win32Platform::cannot_start(int status) {
  return status == kStatusCmdCannotStart || status == kStatusCannotStart;
}

bool Win32Platform::died(int status) {
  return static_cast<DWORD>(status) >= kStatusErrorBase;
}

// A del line names the file as cmd.exe will look for it: with its own
// separator (cmd.exe takes "/" for a switch) and in its code page.
int Win32Platform::quote_batch_name(std::string_view name, std::string& out) {
  std::string native(name);
  std::replace(native.begin(), native.end(), '/', '\\');
  // cmd.exe's del takes no full name longer than this ("File name is too
  // long."): a line it cannot carry out is never written.
  constexpr DWORD kCmdNameMax = MAX_PATH - 1;
  char full[MAX_PATH];
  DWORD length = ::GetFullPathNameA(native.c_str(), MAX_PATH, full, nullptr);
  if (length == 0 || length > kCmdNameMax) {
    return ENAMETOOLONG;
  }
  std::string oem;
  if (int error = ansi_to_oem(native, oem); error != 0) {
    return error;
  }
  return quote_argument(oem, out);
}

int Win32Platform::unquote_batch_name(std::string_view name, std::string& out) {
  std::string_view inner = name;
  if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"') {
    inner = inner.substr(1, inner.size() - 2);
  }
  if (inner.empty() || inner.find('"') != std::string_view::npos) {
    return EINVAL;
  }
  return convert_code_page(CP_OEMCP, CP_ACP, std::string(inner), out) == 0 ? 0 : EINVAL;
}

int Win32Platform::quote_argument(std::string_view word, std::string& out) {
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

}  // namespace areareap
