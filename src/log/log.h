// The activity log: a dated line for the begin and end of every run, each
// failed area and each error. The log is only ever appended to.
#ifndef AREAREAP_LOG_LOG_H_
#define AREAREAP_LOG_LOG_H_

#include <cstddef>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "run/run_state.h"

namespace areareap {

constexpr char kLogSymbolRun = '+';    // Begin and End
constexpr char kLogSymbolError = '!';  // a file that failed
constexpr char kLogSymbolFixed = '*';  // an area the fix program repaired
constexpr char kLogSymbolBad = '#';    // an area that failed and was not repaired

// Room for the prefix with its terminator; the prefix itself is always
// kLogPrefixLength characters.
constexpr std::size_t kLogPrefixSize = 32;
constexpr std::size_t kLogPrefixLength = 23;

// Writes the prefix for `symbol` at `time` into `buffer` (kLogPrefixSize
// characters) and returns it: the symbol, " 05 Dec 21:05:33 AREP ".
const char* format_log_prefix(char symbol, const std::tm& time, char* buffer);

// The prefix for `symbol` at the current local time, in a buffer shared by
// every call and valid until the next one.
const char* log_prefix(Platform& platform, char symbol);

// Opens the log named in the settings, when one is named, for appending.
// A log that fails to open gets an error report, and the run goes on
// without one.
void log_open(Platform& platform, const RunSettings& settings, ScanState& state);

// Writes one line: `format` with the prefix for `symbol` and then `value`.
// Does nothing while the log is absent.
void log_line(Platform& platform, ScanState& state, char symbol, const char* format,
              const std::string& value);

void log_begin(Platform& platform, ScanState& state);
void log_end(Platform& platform, ScanState& state);
void log_close(ScanState& state);

}  // namespace areareap

#endif  // AREAREAP_LOG_LOG_H_
