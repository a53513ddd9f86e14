#include "areareap/batch.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "areareap/log.h"
#include "areareap/texts.h"
#include "common/base_names.h"
#include "common/batch_records.h"
#include "common/lock_wait.h"
#include "common/report.h"

namespace areareap {
namespace {

constexpr char kAppendMark = '+';
// How long an area's lines wait for areareap-batch to finish with the
// batch file before the write counts as failed.
constexpr unsigned kBatchLockWaitSeconds = 300;

std::string records_name(const RunSettings& settings) {
  const std::string& name = settings.batch_name;
  bool append = !name.empty() && name[0] == kAppendMark;
  return (append ? name.substr(1) : name) + kBatchRecordsSuffix;
}

// Writes `text` at the file's end as it is now, in one write. A write that
// got only part of the way is cut back off: a half line would join the next
// run's first line (with +) into a name nobody meant. Returns 0 or the
// error code.
int append_whole(File& file, const std::string& text) {
  std::uint64_t before = 0;
  int error = file.size(before);
  if (error == 0) {
    error = file.seek(before);
  }
  if (error == 0) {
    error = file.write(text.data(), text.size());
    if (error != 0) {
      (void)file.truncate(before);
    }
  }
  return error;
}

// The records of an area's lines, at the records' end, under the batch's
// lock and before the lines: a line is never there without its record. A
// record that does not get there is said; its lines are then never carried
// out by areareap-batch.
void write_records(Platform& platform, const RunSettings& settings, const ScanState& state,
                   const std::string& text) {
  if (!state.records || text.empty()) {
    return;
  }
  if (int error = append_whole(*state.records, text); error != 0) {
    report_error(platform, records_name(settings), error);
  }
}

// Whether `name`, in any letter case, is something other than a plain
// file: a directory, whose files a del line under cmd.exe deletes.
bool names_no_file(Platform& platform, const std::string& name, std::string& what) {
  std::vector<std::string> found;
  platform.find_names(name, found);
  for (const std::string& each : found) {
    OpenResult opened = platform.open(each, OpenMode::kRead);
    bool plain = opened.file && opened.file->regular();
    if (opened.file) {
      (void)opened.file->close();
    }
    if (!plain && (opened.file || opened.error == EISDIR)) {
      what = each;
      return true;
    }
  }
  return false;
}

template <std::size_t N>
BatchWrite write_area(Platform& platform, const RunSettings& settings, ScanState& state,
                      const char* const (&extensions)[N], const std::string& area_path,
                      const std::string& records) {
  std::string text;
  std::string quoted;
  std::string what;
  for (const char* extension : extensions) {
    if (names_no_file(platform, area_path + extension, what)) {
      platform.write_stderr(format(texts::kNamesNoFile, area_path.c_str(), what.c_str()));
      state.log.line(platform, kLogSymbolError, texts::kLogCantBatch, area_path);
      return BatchWrite::kNotNamed;
    }
    if (platform.quote_batch_name(area_path + extension, quoted) != 0) {
      platform.write_stderr(format(texts::kCantBatch, area_path.c_str()));
      state.log.line(platform, kLogSymbolError, texts::kLogCantBatch, area_path);
      return BatchWrite::kNotNamed;
    }
    text += format(texts::kBatchLine, quoted.c_str());
  }
  // The lines go in under the lock areareap-batch takes while it carries the
  // batch out and empties it, so that none is lost or carried out twice,
  // and at the file's end as it is then, whoever emptied it meanwhile.
  int error =
      lock_waiting(platform, *state.batch, LockKind::kExclusive, kBatchLockWaitSeconds) == EAGAIN
          ? EAGAIN
          : 0;
  // The area's lines go out in one write, so a failure leaves nothing queued
  // that a later write or the close could still put into the file.
  if (error == 0) {
    write_records(platform, settings, state, records);
    error = append_whole(*state.batch, text);
  }
  (void)state.batch->unlock();
  if (error == 0) {
    return BatchWrite::kWritten;
  }
  report_error(platform, settings.batch_name, error);
  state.log.line(platform, kLogSymbolError, texts::kLogErrorWriting, settings.batch_name);
  return BatchWrite::kFailed;
}

// The records of an area's files: the key is the path as the lines name it.
std::string records_of(Platform& platform, RecordKind kind, const std::string& area_path,
                       const std::vector<FileStamp>& stamps) {
  // The key is the path as a line gives it, its quotes (on Windows) off.
  BatchRecord record;
  if (platform.quote_batch_name(area_path, record.path) != 0) {
    return {};
  }
  if (record.path.size() >= 2 && record.path.front() == '"' && record.path.back() == '"') {
    record.path = record.path.substr(1, record.path.size() - 2);
  }
  record.date = record_date(platform.local_time());
  record.kind = kind;
  std::string text;
  for (const FileStamp& stamp : stamps) {
    record.stamp = stamp;
    text += format_record(record);
  }
  return text;
}

}  // namespace

void batch_open(Platform& platform, const RunSettings& settings, ScanState& state) {
  const std::string& name = settings.batch_name;
  bool append = !name.empty() && name[0] == kAppendMark;
  OpenResult opened =
      platform.open(append ? name.substr(1) : name, append ? OpenMode::kAppend : OpenMode::kWrite);
  if (!opened.file) {
    report_error(platform, name, opened.error);
    state.log.line(platform, kLogSymbolError, texts::kLogCantOpen, name);
    return;
  }
  state.batch = std::move(opened.file);
  // Lines sent to a device (/dev/null) are never carried out: no records,
  // and no file of that name made beside the device.
  if (!state.batch->regular()) {
    return;
  }
  std::string records = records_name(settings);
  OpenResult records_opened = platform.open(records, append ? OpenMode::kAppend : OpenMode::kWrite);
  if (!records_opened.file) {
    report_error(platform, records, records_opened.error);
  }
  state.records = std::move(records_opened.file);
}

BatchWrite batch_write_repaired(Platform& platform, const RunSettings& settings, ScanState& state,
                                const std::string& area_path) {
  // The set the repair just left, in either letter case.
  std::vector<FileStamp> stamps;
  FileStamp stamp;
  for (const auto& extensions : kBackupFileExtensions) {
    for (const char* extension : extensions) {
      if (stamp_of_file(platform, backup_file_name(area_path, 0, extension), stamp) == 0) {
        stamps.push_back(stamp);
      }
    }
  }
  return write_area(platform, settings, state, kBatchedBackupExtensions, area_path,
                    records_of(platform, RecordKind::kBackup, area_path, stamps));
}

BatchWrite batch_write_unrepaired(Platform& platform, const RunSettings& settings, ScanState& state,
                                  const std::string& area_path, const FileStamp* judged) {
  std::vector<FileStamp> stamps;
  if (judged != nullptr) {
    stamps.push_back(*judged);
  }
  return write_area(platform, settings, state, kBatchedBaseExtensions, area_path,
                    records_of(platform, RecordKind::kBase, area_path, stamps));
}

bool batch_close(Platform& platform, const RunSettings& settings, ScanState& state) {
  if (state.records) {
    if (int error = state.records->close(); error != 0) {
      report_error(platform, records_name(settings), error);
    }
    state.records.reset();
  }
  int error = state.batch->close();
  state.batch.reset();
  if (error == 0) {
    return true;
  }
  state.log.line(platform, kLogSymbolError, texts::kLogErrorWriting, settings.batch_name);
  return false;
}

}  // namespace areareap
