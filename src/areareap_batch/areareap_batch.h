// areareap-batch: carries out the batch file areareap wrote, a line at a
// time and word for word, so that no name in it can make a shell do more
// than remove the files it names.
#ifndef AREAREAP_AREAREAP_BATCH_AREAREAP_BATCH_H_
#define AREAREAP_AREAREAP_BATCH_AREAREAP_BATCH_H_

#include "platform/platform.h"

namespace areareap::batch {

enum ExitStatus : int {
  EXIT_DONE = 0,  // every line carried out (a file already gone counts), the batch emptied
  // Lines kept in the batch (a base that checks sound, a line naming no file
  // here, a line that is no del line), or a file that could not be removed.
  EXIT_INCOMPLETE = 1,
  // Nothing carried out: the batch file could not be read, written or
  // locked, or a bad command line.
  EXIT_CANNOT_RUN = 2,
};

// The longest line taken: a del line of areareap is far shorter.
constexpr std::size_t kLineMax = 4096;
// How long the batch file is waited for while areareap writes to it, and
// a message base while another program holds it locked.
constexpr unsigned kBatchWaitSeconds = 30;
constexpr unsigned kBaseWaitSeconds = 10;

int batch_main(int argc, const char* const* argv, Platform& platform);

}  // namespace areareap::batch

#endif  // AREAREAP_AREAREAP_BATCH_AREAREAP_BATCH_H_
