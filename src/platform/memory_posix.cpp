// Large blocks of memory on POSIX: aligned to a huge page and, on Linux,
// advised to be backed by huge pages when asked.
#include <sys/mman.h>

#include <cstdlib>

#include "platform/platform.h"

namespace areareap {

void* allocate_block(std::size_t bytes, bool huge) {
  if (!huge) {
    return std::malloc(bytes);
  }
  std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* block = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
  if (block != nullptr) {
    // Only advice: without huge pages the block is as good, only slower to
    // fill.
    (void)madvise(block, rounded, MADV_HUGEPAGE);
  }
#endif
  return block;
}

void free_block(void* block) {
  std::free(block);
}

}  // namespace areareap
