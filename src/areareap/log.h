// The activity log: a dated line for the begin and end of every run, each
// failed area and each error. The log is only ever appended to.
#ifndef AREAREAP_AREAREAP_LOG_H_
#define AREAREAP_AREAREAP_LOG_H_

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace areareap {

constexpr char kLogSymbolRun = '+';    // Begin and End
constexpr char kLogSymbolError = '!';  // a file that failed
constexpr char kLogSymbolFixed = '*';  // an area the fix program repaired
constexpr char kLogSymbolBad = '#';    // an area that failed and was not repaired

// Room for the prefix with its terminator; the prefix itself is always 23
// characters.
constexpr std::size_t kLogPrefixSize = 32;

// Writes the prefix for `symbol` at `time` into `buffer` (kLogPrefixSize
// characters) and returns it: the symbol, " 05 Dec 21:05:33 AREP ".
const char* format_log_prefix(char symbol, const std::tm& time, char* buffer);

// The log file, when one is named and opened; every line is dated by the
// platform's local time.
class ActivityLog {
 public:
  // Opens the named log for appending; an empty name means no log. A log
  // that fails to open gets an error report, and the run goes on without.
  void open(Platform& platform, const std::string& name);
  bool is_open() const { return file_ != nullptr; }

  // Writes one line: `format` with the prefix for `symbol` and then
  // `value`. Does nothing while the log is absent.
  void line(Platform& platform, char symbol, const char* format, const std::string& value);
  void begin(Platform& platform);
  void end(Platform& platform, int bad_count, int fixed_count, int level);
  void close(Platform& platform);

 private:
  void write(Platform& platform, const std::string& text);
  void report_failure(Platform& platform, int error);

  std::unique_ptr<File> file_;
  std::string name_;
  bool failure_reported_ = false;
};

}  // namespace areareap

#endif  // AREAREAP_AREAREAP_LOG_H_
