// Large blocks of memory on POSIX: mapped whole, aligned to a huge page
// and, on Linux, advised to be backed by huge pages when asked.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/block_memory.h"
#include "platform/platform.h"

namespace areareap {
namespace {

// What the pages of this system are, from the system: 4 KiB on most, 16 or
// 64 KiB on many aarch64 kernels.
class SystemMapping : public PageMapping {
 public:
  std::size_t page_size() override {
    static const std::size_t page = [] {
      long size = ::sysconf(_SC_PAGESIZE);
      return size > 0 ? static_cast<std::size_t>(size) : kPageSize;
    }();
    return page;
  }
  void* map(std::size_t length) override {
    void* mapped =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapped == MAP_FAILED ? nullptr : mapped;
  }
  void unmap(void* at, std::size_t length) override { (void)::munmap(at, length); }
  void advise_huge(void* at, std::size_t length) override {
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the block is as good, only slower to
    // fill.
    (void)::madvise(at, length, MADV_HUGEPAGE);
#else
    (void)at;
    (void)length;
#endif
  }
};

SystemMapping system_mapping;

}  // namespace

void* allocate_block(std::size_t bytes, bool huge) {
  return huge ? map_block(system_mapping, bytes) : std::malloc(bytes);
}

void free_block(void* block, bool huge) {
  if (huge) {
    unmap_block(system_mapping, block);
  } else {
    std::free(block);
  }
}

void* allocate_page_aligned(std::size_t bytes) {
  void* block = nullptr;
  return posix_memalign(&block, kPageSize, bytes) == 0 ? block : nullptr;
}

void free_page_aligned(void* block) {
  std::free(block);
}

}  // namespace areareap
