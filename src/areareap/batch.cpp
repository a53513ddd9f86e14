#include "areareap/batch.h"

#include <cerrno>
#include <cstdint>

#include "areareap/log.h"
#include "areareap/texts.h"
#include "common/base_names.h"
#include "common/lock_wait.h"
#include "common/report.h"

namespace areareap {
namespace {

constexpr char kAppendMark = '+';
// How long an area's lines wait for areareap-batch to finish with the
// batch file before the write counts as failed.
constexpr unsigned kBatchLockWaitSeconds = 300;

template <std::size_t N>
BatchWrite write_area(Platform& platform, const RunSettings& settings, ScanState& state,
                      const char* const (&extensions)[N], const std::string& area_path) {
  std::string text;
  std::string quoted;
  for (const char* extension : extensions) {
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
  // that a later write or the close could still put into the file. A write
  // that got only part of the way is cut back off: a half line would join
  // the next run's first line (with +) into a name nobody meant.
  std::uint64_t before = 0;
  if (error == 0) {
    error = state.batch->size(before);
  }
  if (error == 0) {
    error = state.batch->seek(before);
  }
  if (error == 0) {
    error = state.batch->write(text.data(), text.size());
    if (error != 0) {
      (void)state.batch->truncate(before);
    }
  }
  (void)state.batch->unlock();
  if (error == 0) {
    return BatchWrite::kWritten;
  }
  report_error(platform, settings.batch_name, error);
  state.log.line(platform, kLogSymbolError, texts::kLogErrorWriting, settings.batch_name);
  return BatchWrite::kFailed;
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
}

BatchWrite batch_write_repaired(Platform& platform, const RunSettings& settings, ScanState& state,
                                const std::string& area_path) {
  return write_area(platform, settings, state, kBatchedBackupExtensions, area_path);
}

BatchWrite batch_write_unrepaired(Platform& platform, const RunSettings& settings, ScanState& state,
                                  const std::string& area_path) {
  return write_area(platform, settings, state, kBatchedBaseExtensions, area_path);
}

bool batch_close(Platform& platform, const RunSettings& settings, ScanState& state) {
  int error = state.batch->close();
  state.batch.reset();
  if (error == 0) {
    return true;
  }
  state.log.line(platform, kLogSymbolError, texts::kLogErrorWriting, settings.batch_name);
  return false;
}

}  // namespace areareap
