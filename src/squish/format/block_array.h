// A table that grows a block of a fixed size at a time and never moves
// what it holds: a table of millions of entries costs its entries and no
// doubling on the way. The blocks are huge pages where the system has them,
// so that a large table fills them without a page fault per 4 KiB; but the
// first block of a small table is plain: a huge page costs more to map than
// the few pages it touches. Throws std::bad_alloc when memory runs out, as a
// vector does.
#ifndef AREAREAP_SQUISH_FORMAT_BLOCK_ARRAY_H_
#define AREAREAP_SQUISH_FORMAT_BLOCK_ARRAY_H_

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "platform/platform.h"

namespace areareap::squish {

template <typename T>
class BlockArray {
 public:
  static constexpr std::size_t kBlock = kHugePage / sizeof(T);

  // Whether the table is expected to grow past its first block.
  void expect_large(bool large) { large_ = large; }

  void push_back(const T& entry) {
    if (size_ % kBlock == 0) {
      add_block();
    }
    blocks_.back().get()[size_ % kBlock] = entry;
    ++size_;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return blocks_[i / kBlock].get()[i % kBlock]; }
  const T& operator[](std::size_t i) const { return blocks_[i / kBlock].get()[i % kBlock]; }

 private:
  struct FreeBlock {
    bool huge;
    void operator()(T* block) const { free_block(block, huge); }
  };

  void add_block() {
    bool huge = large_ || !blocks_.empty();
    void* memory = allocate_block(kBlock * sizeof(T), huge);
    if (memory == nullptr) {
      throw std::bad_alloc();
    }
    // Not cleared: each entry is written before it is read.
    blocks_.emplace_back(static_cast<T*>(memory), FreeBlock{huge});
  }

  std::vector<std::unique_ptr<T, FreeBlock>> blocks_;
  std::size_t size_ = 0;
  bool large_ = false;
};

// A hint that the memory at `p` is read soon: reads from all over a large
// table wait for each other less when they are asked for ahead.
inline void read_soon(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace areareap::squish

#endif  // AREAREAP_SQUISH_FORMAT_BLOCK_ARRAY_H_
