// Large blocks of memory on POSIX: mapped whole, aligned to a huge page
// and, on Linux, advised to be backed by huge pages when asked.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"

namespace areareap {
namespace {

// Where a mapped block's length is kept: in front of the block, in a page
// of its own, so that free_block can unmap it.
constexpr std::size_t kHeader = 4096;

}  // namespace

void* allocate_block(std::size_t bytes, bool huge) {
  if (!huge) {
    return std::malloc(bytes);
  }
  // Mapped with room to align the block to a huge page, then the room not
  // used is given back: the block takes no more address space than it is
  // long (a limit on it is a limit on the bases that can be checked).
  std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  std::size_t asked = kHeader + length + kHugePage;
  void* mapped = mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    return nullptr;
  }
  auto start = reinterpret_cast<std::uintptr_t>(mapped);
  std::uintptr_t block = (start + kHeader + kHugePage - 1) / kHugePage * kHugePage;
  std::uintptr_t end = start + asked;
  if (block - kHeader > start) {
    munmap(mapped, block - kHeader - start);
  }
  if (end > block + length) {
    munmap(reinterpret_cast<void*>(block + length), end - block - length);
  }
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the block is as good, only slower to
  // fill.
  (void)madvise(reinterpret_cast<void*>(block), length, MADV_HUGEPAGE);
#endif
  *reinterpret_cast<std::size_t*>(block - kHeader) = length;
  return reinterpret_cast<void*>(block);
}

void free_block(void* block, bool huge) {
  if (block == nullptr) {
    return;
  }
  if (!huge) {
    std::free(block);
    return;
  }
  auto at = reinterpret_cast<std::uintptr_t>(block);
  std::size_t length = *reinterpret_cast<std::size_t*>(at - kHeader);
  munmap(reinterpret_cast<void*>(at - kHeader), kHeader + length);
}

}  // namespace areareap
