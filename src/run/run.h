// The run from start to exit: settings, opening the files, the scan of the
// configuration file, closing, and the result level that becomes the exit code.
#ifndef AREAREAP_RUN_RUN_H_
#define AREAREAP_RUN_RUN_H_

#include "platform/platform.h"
#include "run/run_state.h"

namespace areareap {

// The whole run; returns the exit code.
int run(int argc, const char* const* argv, Platform& platform);

// Scans the open configuration file: checks each Squish-format echo area and
// handles the ones that fail, until the file ends or the scan must stop.
void scan(Platform& platform, const RunSettings& settings, ScanState& state);

}  // namespace areareap

#endif  // AREAREAP_RUN_RUN_H_
