// The clock and the console on POSIX.
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/posix_platform.h"

namespace areareap {

std::tm PosixPlatform::local_time() {
  std::time_t now = std::time(nullptr);
  std::tm out{};
  localtime_r(&now, &out);
  return out;
}

void PosixPlatform::sleep_ms(unsigned milliseconds) {
  struct timespec wait = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

std::string PosixPlatform::error_text(int error) {
  return std::strerror(error);
}

void PosixPlatform::write_stdout(std::string_view text) {
  // Out at once, so the banner comes before any message even when both
  // streams go to one file.
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
  (void)std::fflush(stdout);
}

void PosixPlatform::put_stderr(std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

std::unique_ptr<Platform> make_system_platform(bool start_directly) {
  return std::make_unique<PosixPlatform>(start_directly);
}

}  // namespace areareap
