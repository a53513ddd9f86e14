// The run from start to exit: settings, opening the files, the scan of the
// configuration file, closing, and the result level that becomes the exit code.
#ifndef AREAREAP_AREAREAP_RUN_H_
#define AREAREAP_AREAREAP_RUN_H_

#include "areareap/run_state.h"
#include "platform/platform.h"

namespace areareap {

// The whole run; returns the exit code (a result level, or EXIT_ABORT).
int run(int argc, const char* const* argv, Platform& platform);

}  // namespace areareap

#endif  // AREAREAP_AREAREAP_RUN_H_
