// sqcheck: checks one Squish message base and says by its exit status
// whether it is sound, the way areareap wants a check program to.
#ifndef AREAREAP_SQCHECK_SQCHECK_H_
#define AREAREAP_SQCHECK_SQCHECK_H_

#include "platform/platform.h"

namespace areareap::sqcheck {

enum ExitStatus : int {
  EXIT_SOUND = 0,         // sound (warnings allowed), or busy: in use, so left alone
  EXIT_DAMAGED = 1,       // damage found
  EXIT_CANNOT_CHECK = 2,  // no data file, unreadable, not a Squish base, bad command line
};

// Most findings listed; the rest are counted.
constexpr unsigned kMaxListed = 20;

int sqcheck_main(int argc, const char* const* argv, Platform& platform);

}  // namespace areareap::sqcheck

#endif  // AREAREAP_SQCHECK_SQCHECK_H_
