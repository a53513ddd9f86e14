// The run's working state: the counts, the result level and the open files.
#ifndef AREAREAP_AREAREAP_RUN_STATE_H_
#define AREAREAP_AREAREAP_RUN_STATE_H_

#include <memory>
#include <string>

#include "areareap/log.h"
#include "platform/platform.h"

namespace areareap {

// Result levels: the worst outcome of the run, which becomes its exit code.
// The level never falls during a run.
enum ResultLevel : int {
  RESULT_CLEAN = 0,    // no area failed its check
  RESULT_FIXED = 1,    // a failed area was repaired
  RESULT_BATCHED = 2,  // a failed area went to the batch output for deletion
  RESULT_FAILED = 3,   // a failed area could not be handled, or the batch output failed
};
// Exit code of a run abandoned before the scan.
constexpr int EXIT_ABORT = 255;

struct ScanState {
  // Wide enough that a limit of 32767 plus the one area above it never wraps.
  int bad_count = 0;
  int fixed_count = 0;
  int level = RESULT_CLEAN;
  std::unique_ptr<File> config;
  std::unique_ptr<File> batch;    // absent when not opened or the open failed
  std::unique_ptr<File> records;  // of the batch's lines; absent when it could not be opened
  ActivityLog log;
};

inline void raise_level(ScanState& state, int level) {
  if (state.level < level) {
    state.level = level;
  }
}

}  // namespace areareap

#endif  // AREAREAP_AREAREAP_RUN_STATE_H_
