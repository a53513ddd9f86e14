// Carving large blocks out of mapped memory, on any page size.
#include "platform/block_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace areareap {
namespace {

// How far `p` is from the next multiple of `alignment` at or after it.
std::size_t distance_to_aligned(const char* p, std::size_t alignment) {
  std::size_t over = reinterpret_cast<std::uintptr_t>(p) % alignment;
  return over == 0 ? 0 : alignment - over;
}

std::size_t round_up(std::size_t n, std::size_t unit) {
  return (n + unit - 1) / unit * unit;
}

}  // namespace

void* map_block(PageMapping& pages, std::size_t bytes) {
  // The header is a whole page, so that what lies before it can be given
  // back without giving back the page that holds the block's length.
  const std::size_t page = pages.page_size();
  const std::size_t alignment = std::max(kHugePage, page);
  const std::size_t header = page;
  // Mapped with room to align the block, then the room not used is given
  // back: the block takes no more address space than it is long (a limit on
  // it is a limit on the bases that can be checked).
  std::size_t length = round_up(bytes, alignment);
  std::size_t asked = header + length + alignment;
  char* start = static_cast<char*>(pages.map(asked));
  if (start == nullptr) {
    return nullptr;
  }
  std::size_t lead = distance_to_aligned(start + header, alignment);
  char* block = start + header + lead;
  if (lead != 0) {
    pages.unmap(start, lead);
  }
  std::size_t tail = asked - header - lead - length;
  if (tail != 0) {
    pages.unmap(block + length, tail);
  }
  pages.advise_huge(block, length);
  std::memcpy(block - header, &length, sizeof(length));
  return block;
}

void unmap_block(PageMapping& pages, void* block) {
  if (block == nullptr) {
    return;
  }
  const std::size_t header = pages.page_size();
  char* start = static_cast<char*>(block) - header;
  std::size_t length = 0;
  std::memcpy(&length, start, sizeof(length));
  pages.unmap(start, header + length);
}

}  // namespace areareap
