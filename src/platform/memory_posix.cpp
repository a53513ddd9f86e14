// Large blocks of memory on POSIX: mapped whole, aligned to a huge page
// and, on Linux, advised to be backed by huge pages when asked.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace areareap {
namespace {

// Where a mapped block's length is kept: in front of the block, in a page
// of its own, so that free_block can unmap it.
constexpr std::size_t kHeader = 4096;

// How far `p` is from the next multiple of `alignment` at or after it.
std::size_t distance_to_aligned(const char* p, std::size_t alignment) {
  std::size_t over = reinterpret_cast<std::uintptr_t>(p) % alignment;
  return over == 0 ? 0 : alignment - over;
}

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
  char* start = static_cast<char*>(mapped);
  std::size_t lead = distance_to_aligned(start + kHeader, kHugePage);
  char* block = start + kHeader + lead;
  if (lead != 0) {
    munmap(start, lead);
  }
  std::size_t tail = asked - kHeader - lead - length;
  if (tail != 0) {
    munmap(block + length, tail);
  }
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the block is as good, only slower to
  // fill.
  (void)madvise(block, length, MADV_HUGEPAGE);
#endif
  std::memcpy(block - kHeader, &length, sizeof(length));
  return block;
}

void* allocate_page_aligned(std::size_t bytes) {
  void* block = nullptr;
  return posix_memalign(&block, kPageSize, bytes) == 0 ? block : nullptr;
}

void free_page_aligned(void* block) {
  std::free(block);
}

void free_block(void* block, bool huge) {
  if (block == nullptr) {
    return;
  }
  if (!huge) {
    std::free(block);
    return;
  }
  char* header = static_cast<char*>(block) - kHeader;
  std::size_t length = 0;
  std::memcpy(&length, header, sizeof(length));
  munmap(header, kHeader + length);
}

}  // namespace areareap
