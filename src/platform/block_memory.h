// How a large block is carved out of mapped memory: aligned to a huge page,
// with the block's length kept in a page of its own in front of it, and
// whatever the alignment did not use given back. The mapping calls are
// handed in, so that the carving can be tried on a system of another page
// size than the one it runs on (16 or 64 KiB on many aarch64 kernels).
#ifndef AREAREAP_PLATFORM_BLOCK_MEMORY_H_
#define AREAREAP_PLATFORM_BLOCK_MEMORY_H_

#include <cstddef>

namespace areareap {

class PageMapping {
 public:
  virtual ~PageMapping() = default;
  // The system's page: what mappings are made and given back by.
  virtual std::size_t page_size() = 0;
  // `length` bytes of new memory, at a page boundary; null when there is
  // none.
  virtual void* map(std::size_t length) = 0;
  // Gives back the pages from `at` (a page boundary) on that hold any of
  // the `length` bytes from there: a length that is not a whole number of
  // pages gives back the whole last page, as munmap does.
  virtual void unmap(void* at, std::size_t length) = 0;
  // Only advice: huge pages for the block, where the system has them.
  virtual void advise_huge(void* at, std::size_t length) = 0;
};

// A block of at least `bytes`, aligned to a huge page (kHugePage); null
// when there is no memory.
void* map_block(PageMapping& pages, std::size_t bytes);
// Gives back what map_block made.
void unmap_block(PageMapping& pages, void* block);

}  // namespace areareap

#endif  // AREAREAP_PLATFORM_BLOCK_MEMORY_H_
