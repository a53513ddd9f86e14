// Large blocks carved out of mapped memory on systems of 4, 16 and 64 KiB
// pages, played by a mapping that gives back whole pages as the kernel does:
// the block and the page that keeps its length stay mapped, everything else
// goes back, and freeing the block gives back all of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/block_memory.h"
#include "platform/platform.h"

namespace areareap {
namespace {

// Hands out memory from an arena at a chosen distance past a huge page's
// boundary, and keeps count of which of its pages are mapped.
class FakeMapping : public PageMapping {
 public:
  FakeMapping(std::size_t page, std::size_t past_boundary)
      : page_(page), arena_(kArena + 2 * kHugePage) {
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(arena_.data());
    base_ = arena_.data() + (kHugePage - at % kHugePage) % kHugePage;
    next_ = base_ + past_boundary;
    mapped_.assign(kArena / page_, false);
  }

  std::size_t page_size() override { return page_; }
  void* map(std::size_t length) override {
    length = (length + page_ - 1) / page_ * page_;
    if (next_ + length > base_ + kArena) {
      return nullptr;
    }
    char* at = next_;
    set(at, length, true);
    next_ += length;
    return at;
  }
  void unmap(void* at, std::size_t length) override {
    auto* p = static_cast<char*>(at);
    if ((p - base_) % static_cast<std::ptrdiff_t>(page_) != 0) {
      ++refused_;  // EINVAL: nothing given back
      return;
    }
    set(p, (length + page_ - 1) / page_ * page_, false);
  }
  void advise_huge(void* /*at*/, std::size_t /*length*/) override {}

  bool all_mapped(const char* from, std::size_t length) const {
    for (std::size_t k = page_of(from); k < page_of(from + length - 1) + 1; ++k) {
      if (!mapped_[k]) {
        return false;
      }
    }
    return true;
  }
  std::size_t mapped_pages() const {
    std::size_t n = 0;
    for (bool m : mapped_) {
      n += m ? 1 : 0;
    }
    return n;
  }
  int refused() const { return refused_; }

 private:
  static constexpr std::size_t kArena = std::size_t{16} << 20;

  std::size_t page_of(const char* p) const { return static_cast<std::size_t>(p - base_) / page_; }
  void set(char* from, std::size_t length, bool mapped) {
    for (std::size_t k = page_of(from); k < page_of(from) + length / page_; ++k) {
      mapped_[k] = mapped;
    }
  }

  std::size_t page_;
  std::vector<char> arena_;
  char* base_;
  char* next_;
  std::vector<bool> mapped_;
  int refused_ = 0;
};

TEST(BlockMemory, KeepsItsLengthOnAnyPageSize) {
  for (std::size_t page : {std::size_t{4} << 10, std::size_t{16} << 10, std::size_t{64} << 10}) {
    // Mapped a page past a huge page's boundary, a page before one, and on one.
    for (std::size_t past : {page, kHugePage - page, std::size_t{0}}) {
      for (std::size_t bytes : {std::size_t{1}, kHugePage, kHugePage + 1}) {
        std::string name = std::to_string(page) + "-byte pages, mapped " + std::to_string(past) +
                           " past a boundary, " + std::to_string(bytes) + " bytes";
        FakeMapping pages(page, past);
        auto* block = static_cast<char*>(map_block(pages, bytes));
        ASSERT_NE(block, nullptr) << name;
        std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kHugePage, 0U) << name;
        EXPECT_TRUE(pages.all_mapped(block - page, page + length)) << name;
        EXPECT_EQ(pages.mapped_pages(), 1 + length / page) << name;
        std::memset(block, 0x5a, bytes);
        unmap_block(pages, block);
        EXPECT_EQ(pages.mapped_pages(), 0U) << name;
        EXPECT_EQ(pages.refused(), 0) << name;
      }
    }
  }
}

// The system's own blocks, huge and plain, hold what is written into them.
TEST(BlockMemory, SystemBlocksHoldWhatIsWritten) {
  for (bool huge : {false, true}) {
    auto* block = static_cast<unsigned char*>(allocate_block(kHugePage + 100, huge));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xa5, kHugePage + 100);
    EXPECT_EQ(block[kHugePage + 99], 0xa5);
    free_block(block, huge);
  }
}

}  // namespace
}  // namespace areareap
