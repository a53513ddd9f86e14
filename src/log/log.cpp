#include "log/log.h"

#include <cstdio>

#include "common/report.h"
#include "run/texts.h"

namespace areareap {
namespace {

// English whatever the locale: the log is read by scripts as well as people.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int kMonthCount = 12;

char prefix_buffer[kLogPrefixSize];

void write_line(ScanState& state, const std::string& line) {
  // One write per line, at the file's current end: a line is never split by
  // another program appending meanwhile. Errors writing the log are not
  // looked at; there would be nowhere to report them.
  state.log->write(line.data(), line.size());
}

}  // namespace

const char* format_log_prefix(char symbol, const std::tm& time, char* buffer) {
  int month = time.tm_mon >= 0 && time.tm_mon < kMonthCount ? time.tm_mon : 0;
  (void)std::snprintf(buffer, kLogPrefixSize, texts::kLogPrefix, symbol, time.tm_mday,
                      kMonths[month], time.tm_hour, time.tm_min, time.tm_sec);
  return buffer;
}

const char* log_prefix(Platform& platform, char symbol) {
  return format_log_prefix(symbol, platform.local_time(), prefix_buffer);
}

void log_open(Platform& platform, const RunSettings& settings, ScanState& state) {
  if (settings.log_file.empty()) {
    return;
  }
  OpenResult opened = platform.open(settings.log_file, OpenMode::kAppend);
  if (!opened.file) {
    report_error(platform, settings.log_file, opened.error);
    return;
  }
  state.log = std::move(opened.file);
}

void log_line(Platform& platform, ScanState& state, char symbol, const char* format,
              const std::string& value) {
  if (!state.log) {
    return;
  }
  write_line(state, areareap::format(format, log_prefix(platform, symbol), value.c_str()));
}

void log_begin(Platform& platform, ScanState& state) {
  log_line(platform, state, kLogSymbolRun, texts::kLogBegin, texts::kVersion);
}

void log_end(Platform& platform, ScanState& state) {
  if (!state.log) {
    return;
  }
  write_line(state, format(texts::kLogEnd, log_prefix(platform, kLogSymbolRun), state.bad_count,
                           state.fixed_count, state.level));
}

void log_close(ScanState& state) {
  if (state.log) {
    state.log->close();
    state.log.reset();
  }
}

}  // namespace areareap
