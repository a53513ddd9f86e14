// Large blocks of memory on Windows: large pages need a privilege a sysop's
// account seldom has, so the blocks are plain.
#include <malloc.h>

#include <cstdlib>

#include "platform/platform.h"

namespace areareap {

void* allocate_block(std::size_t bytes, bool /*huge*/) {
  return std::malloc(bytes);
}

void* allocate_page_aligned(std::size_t bytes) {
  return _aligned_malloc(bytes, kPageSize);
}

void free_page_aligned(void* block) {
  _aligned_free(block);
}

void free_block(void* block, bool /*huge*/) {
  std::free(block);
}

}  // namespace areareap
