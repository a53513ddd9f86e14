/*
 * Builds message strings with printf formats and writes error reports from them.
 */
#include "common/report.h"

#include <cstdarg>
#include <cstdio>

#include "common/texts.h"

namespace areareap {

std::string format(const char* format, ...) {
  va_list args;
  // The first pass only measures. It uses up the argument list, which is why the list is started
  // again for the pass that writes. A negative size, a formatting error, gives an empty string.
  va_start(args, format);
  // The analyzer loses track of va_start across the std:: call.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (size > 0) {
    // One byte more for the NUL vsnprintf writes, cut off again below.
    out.resize(static_cast<std::size_t>(size) + 1);
    va_start(args, format);
    (void)std::vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    out.resize(static_cast<std::size_t>(size));
  }
  return out;
}

void report_error(Platform& platform, const std::string& name, int error) {
  std::string text = platform.error_text(error);
  platform.write_stderr(name.empty()
                            ? format(common::texts::kErrorReportNoName, text.c_str())
                            : format(common::texts::kErrorReport, name.c_str(), text.c_str()));
}

}  // namespace areareap
