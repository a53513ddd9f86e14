// The records that live for the whole run: its settings and its working state.
#ifndef AREAREAP_RUN_RUN_STATE_H_
#define AREAREAP_RUN_RUN_STATE_H_

#include <cstddef>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace areareap {

// Longest name a setting or an area's data file may have.
constexpr std::size_t kNameMax = 259;
// Longest piece of a configuration line read at a time.
constexpr std::size_t kPieceMax = 1023;
// Longest command line handed to the command interpreter.
constexpr std::size_t kCommandMax = 1023;
// The bad-area limit is a signed 16-bit number.
constexpr int kBadLimitMin = -32768;
constexpr int kBadLimitMax = 32767;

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

struct RunSettings {
  std::string config_file = "squish.cfg";
  std::string batch_name = "reaper.cmd";  // a leading + means append
  std::string check_program = "basechk.exe";
  std::string fix_program;  // empty: no repairs
  std::string log_file;     // empty: no log
  int bad_limit = 20;
};

struct ScanState {
  // Wide enough that a limit of 32767 plus the one area above it never wraps.
  int bad_count = 0;
  int fixed_count = 0;
  int level = RESULT_CLEAN;
  std::unique_ptr<File> config;
  std::unique_ptr<File> batch;  // absent when not opened or the open failed
  std::unique_ptr<File> log;    // absent without a log file or when its open failed
};

inline void raise_level(ScanState& state, int level) {
  if (state.level < level) {
    state.level = level;
  }
}

}  // namespace areareap

#endif  // AREAREAP_RUN_RUN_STATE_H_
