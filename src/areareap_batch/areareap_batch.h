// areareap-batch: carries out the batch file areareap wrote, a line at a
// time and word for word, so that no name in it can make a shell do more
// than remove the files it names.
#ifndef AREAREAP_AREAREAP_BATCH_AREAREAP_BATCH_H_
#define AREAREAP_AREAREAP_BATCH_AREAREAP_BATCH_H_

#include "platform/platform.h"

namespace areareap::batch {

enum ExitStatus : int {
  EXIT_DONE = 0,        // every line carried out (a file already gone counts)
  EXIT_INCOMPLETE = 1,  // a line skipped, or a file that could not be removed
  EXIT_CANNOT_RUN = 2,  // the batch file could not be read, or a bad command line
};

// The longest line taken: a del line of areareap is far shorter.
constexpr std::size_t kLineMax = 4096;

int batch_main(int argc, const char* const* argv, Platform& platform);

}  // namespace areareap::batch

#endif  // AREAREAP_AREAREAP_BATCH_AREAREAP_BATCH_H_
