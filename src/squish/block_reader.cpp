#include "squish/block_reader.h"

#include <algorithm>
#include <cstring>

#include "squish/format.h"

namespace areareap::squish {
BlockReader::BlockReader(File& file, std::uint64_t size, std::size_t block)
    : file_(file),
      block_(std::max<std::size_t>(block, 1)),
      capacity_(static_cast<std::size_t>(std::min<std::uint64_t>(size, block_)) + kMaxSpan),
      buffer_(new std::uint8_t[capacity_]) {}

bool BlockReader::read_more() {
  if (ended_ || length_ == capacity_) {
    return false;
  }
  long n = file_.read(reinterpret_cast<char*>(buffer_.get() + length_),
                      std::min(block_, capacity_ - length_));
  if (n <= 0) {
    ended_ = true;
    error_ = static_cast<int>(-n);
    return false;
  }
  length_ += static_cast<std::size_t>(n);
  return true;
}

const std::uint8_t* BlockReader::span_read(std::uint64_t offset, std::size_t size) {
  if (size > kMaxSpan) {
    return nullptr;
  }
  if (offset < start_) {
    // Behind the buffer: read again from there. (Rare: a look ahead that
    // the caller then goes back from.)
    if (int failed = file_.seek(offset); failed != 0) {
      error_ = failed;
      ended_ = true;
      return nullptr;
    }
    start_ = offset;
    length_ = 0;
    ended_ = error_ != 0;
  }
  // Whatever lies before the offset is done with; skip what lies between.
  while (offset >= start_ + length_) {
    start_ += length_;
    length_ = 0;
    if (!read_more()) {
      return nullptr;
    }
  }
  if (offset + size > start_ + length_) {
    // The span runs past the buffer: move its start to the front and read on.
    auto keep_from = static_cast<std::size_t>(offset - start_);
    std::memmove(buffer_.get(), buffer_.get() + keep_from, length_ - keep_from);
    start_ = offset;
    length_ -= keep_from;
    while (length_ < size) {
      if (!read_more()) {
        return nullptr;
      }
    }
  }
  return buffer_.get() + (offset - start_);
}

std::uint64_t BlockReader::find_signature(std::uint64_t from, std::uint64_t limit) {
  const std::size_t width = sizeof(kFrameSignatureBytes);
  while (from + width <= limit) {
    std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kMaxSpan, limit - from));
    const std::uint8_t* p = span(from, size);
    if (p == nullptr) {
      return 0;
    }
    // memchr for the first byte, then the rest: far quicker than a plain
    // search over text, where the first byte is rare enough.
    const std::uint8_t* end = p + size;
    for (const std::uint8_t* q = p; q + width <= end; ++q) {
      q = static_cast<const std::uint8_t*>(
          std::memchr(q, kFrameSignatureBytes[0], static_cast<std::size_t>(end - q) - (width - 1)));
      if (q == nullptr) {
        break;
      }
      if (std::memcmp(q + 1, kFrameSignatureBytes + 1, width - 1) == 0) {
        return from + static_cast<std::uint64_t>(q - p);
      }
    }
    // A signature may straddle this span and the next.
    from += size - (width - 1);
  }
  return 0;
}

}  // namespace areareap::squish
