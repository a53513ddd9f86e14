// sqcheck: checks one Squish message base and says by its exit status
// whether it is sound, the way areareap wants a check program to.
#ifndef AREAREAP_SQCHECK_SQCHECK_H_
#define AREAREAP_SQCHECK_SQCHECK_H_

#include "common/tool_status.h"
#include "platform/platform.h"

namespace areareap::sqcheck {

enum ExitStatus : int {
  EXIT_SOUND = TOOL_DONE,  // sound (warnings allowed)
  // Damage found, or the data file is no Squish base at all.
  EXIT_DAMAGED = TOOL_DAMAGED,
  // No verdict: a file missing, unreadable, not a regular file or in two
  // letter cases; the base still locked after the wait; out of memory; a
  // bad command line.
  EXIT_CANNOT_CHECK = TOOL_NO_VERDICT,
};

// Most findings listed; the rest are counted.
constexpr unsigned kMaxListed = 20;

int sqcheck_main(int argc, const char* const* argv, Platform& platform);

}  // namespace areareap::sqcheck

#endif  // AREAREAP_SQCHECK_SQCHECK_H_
