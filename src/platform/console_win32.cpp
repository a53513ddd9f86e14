// The clock and the console on Windows.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "platform/win32_platform.h"

namespace areareap {

std::tm Win32Platform::local_time() {
  std::time_t now = std::time(nullptr);
  std::tm out{};
  ::localtime_s(&out, &now);
  return out;
}

std::string Win32Platform::error_text(int error) {
  return std::strerror(error);
}

void Win32Platform::write_stdout(std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
  (void)std::fflush(stdout);
}

void Win32Platform::put_stderr(std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

void Win32Platform::sleep_ms(unsigned milliseconds) {
  ::Sleep(milliseconds);
}

// cmd.exe runs every command line here: there is no direct start.
std::unique_ptr<Platform> make_system_platform(bool /*start_directly*/) {
  return std::make_unique<Win32Platform>();
}

}  // namespace areareap
