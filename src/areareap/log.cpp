#include "areareap/log.h"

#include <cstdio>

#include "areareap/texts.h"
#include "common/report.h"

namespace areareap {
namespace {

// English whatever the locale: the log is read by scripts as well as people.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int kMonthCount = 12;

}  // namespace

const char* format_log_prefix(char symbol, const std::tm& time, char* buffer) {
  int month = time.tm_mon >= 0 && time.tm_mon < kMonthCount ? time.tm_mon : 0;
  (void)std::snprintf(buffer, kLogPrefixSize, texts::kLogPrefix, symbol, time.tm_mday,
                      kMonths[month], time.tm_hour, time.tm_min, time.tm_sec);
  return buffer;
}

void ActivityLog::open(Platform& platform, const std::string& name) {
  if (name.empty()) {
    return;
  }
  OpenResult opened = platform.open(name, OpenMode::kAppend);
  if (!opened.file) {
    report_error(platform, name, opened.error);
    return;
  }
  file_ = std::move(opened.file);
  name_ = name;
}

// One write per line, at the file's current end: a line is never split by
// another program appending meanwhile. A line that did not reach the log
// (a full disk) is lost to the record of the night, so the first such
// failure is said on standard error; the run goes on as it would.
void ActivityLog::write(Platform& platform, const std::string& text) {
  if (int error = file_->write(text.data(), text.size()); error != 0) {
    report_failure(platform, error);
  }
}

void ActivityLog::report_failure(Platform& platform, int error) {
  if (!failure_reported_) {
    failure_reported_ = true;
    report_error(platform, name_, error);
  }
}

void ActivityLog::line(Platform& platform, char symbol, const char* format,
                       const std::string& value) {
  if (!file_) {
    return;
  }
  char prefix[kLogPrefixSize];
  format_log_prefix(symbol, platform.local_time(), prefix);
  write(platform, areareap::format(format, prefix, value.c_str()));
}

void ActivityLog::begin(Platform& platform) {
  line(platform, kLogSymbolRun, texts::kLogBegin, texts::kVersion);
}

void ActivityLog::end(Platform& platform, int bad_count, int fixed_count, int level) {
  if (!file_) {
    return;
  }
  char prefix[kLogPrefixSize];
  format_log_prefix(kLogSymbolRun, platform.local_time(), prefix);
  write(platform, format(texts::kLogEnd, prefix, bad_count, fixed_count, level));
}

void ActivityLog::close(Platform& platform) {
  if (file_) {
    // A delayed write that fails shows at the close (a network file system).
    if (int error = file_->close(); error != 0) {
      report_failure(platform, error);
    }
    file_.reset();
  }
}

}  // namespace areareap
