// sqrepair: salvages a damaged Squish message base into a new, sound one and
// keeps the original files as backups, the way areareap wants a fix program
// to.
#ifndef AREAREAP_SQREPAIR_SQREPAIR_H_
#define AREAREAP_SQREPAIR_SQREPAIR_H_

#include "platform/platform.h"

namespace areareap::sqrepair {

enum ExitStatus : int {
  EXIT_REPAIRED = 0,  // the base is sound now (also with -n: the report was made)
  EXIT_NOT_DONE = 1,  // nothing could be done; every file is as it was
};

// Dropped messages listed by name; the rest are counted.
constexpr unsigned kMaxListed = 1000;

int sqrepair_main(int argc, const char* const* argv, Platform& platform);

}  // namespace areareap::sqrepair

#endif  // AREAREAP_SQREPAIR_SQREPAIR_H_
