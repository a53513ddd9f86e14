// sqrepair: salvages a damaged Squish message base into a new, sound one and
// keeps the original files as backups, the way areareap wants a fix program
// to.
#ifndef AREAREAP_SQREPAIR_SQREPAIR_H_
#define AREAREAP_SQREPAIR_SQREPAIR_H_

#include "common/tool_status.h"
#include "platform/platform.h"

namespace areareap::sqrepair {

enum ExitStatus : int {
  EXIT_REPAIRED = TOOL_DONE,  // the base is sound now (with -n: it is sound)
  // A data file with neither a Squish header nor a single frame: no base,
  // nothing in it to keep, and left exactly as it is. The salvage makes a
  // sound base out of anything else.
  EXIT_NOT_REPAIRABLE = TOOL_DAMAGED,
  // No verdict, and the originals are where they were: a file missing,
  // unreadable, not a regular file or in two letter cases, the base locked
  // after the wait, a file that could not be written, out of memory, a bad
  // command line; a repair whose result did not check sound (the originals
  // are put back); and with -n, a base a repair would change (nothing was
  // changed), so that a dry run of areareap with -f "sqrepair -n" batches
  // nothing.
  EXIT_NO_VERDICT = TOOL_NO_VERDICT,
};

// Dropped messages listed by name; the rest are counted.
constexpr unsigned kMaxListed = 1000;

int sqrepair_main(int argc, const char* const* argv, Platform& platform);

}  // namespace areareap::sqrepair

#endif  // AREAREAP_SQREPAIR_SQREPAIR_H_
