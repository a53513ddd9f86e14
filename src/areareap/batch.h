// The batch output: del lines for the files of each failed area, for the
// sysop to review and run. This program never runs it.
#ifndef AREAREAP_AREAREAP_BATCH_H_
#define AREAREAP_AREAREAP_BATCH_H_

#include <string>

#include "areareap/options.h"
#include "areareap/run_state.h"
#include "platform/platform.h"

namespace areareap {

// Opens the batch output. A batch name starting with + appends to the file
// named by the rest; any other name is created or emptied. When the open
// fails it is reported and the batch stream stays absent. The records of
// the files the lines name (common/batch_records.h) are opened beside it
// the same way; when they cannot be, that is said, and the lines are
// written without them (areareap-batch then carries none of them out).
void batch_open(Platform& platform, const RunSettings& settings, ScanState& state);

enum class BatchWrite {
  kWritten,
  // A name of the area cannot be written so that the batch's interpreter
  // finds that same file (cmd.exe reads another code page): said, logged,
  // and none of the area's lines written.
  kNotNamed,
  kFailed,  // reported; the lines that did not reach the file are dropped for good
};

// Write the lines for a repaired area (its .XXD, .XXI and .XXL backups,
// each recorded as it is now) or an unrepaired one (its .SQB, .SQD, .SQI
// and .SQL message base, recorded as `judged`, the data file as it was when
// its check began; nothing is recorded without it).
BatchWrite batch_write_repaired(Platform& platform, const RunSettings& settings, ScanState& state,
                                const std::string& area_path);
BatchWrite batch_write_unrepaired(Platform& platform, const RunSettings& settings, ScanState& state,
                                  const std::string& area_path, const FileStamp* judged);

// Closes the batch output; false, with a log line, when closing fails.
bool batch_close(Platform& platform, const RunSettings& settings, ScanState& state);

}  // namespace areareap

#endif  // AREAREAP_AREAREAP_BATCH_H_
