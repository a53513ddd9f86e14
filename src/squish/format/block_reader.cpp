// The block reader: large reads front to back, spans handed out of the
// buffer, and the search for a frame signature.
#include "squish/format/block_reader.h"

#include <algorithm>
#include <cstring>

#include "squish/format/format.h"

namespace areareap::squish {
static_assert(BlockReader::kMaxSpan % kPageSize == 0, "reads go into whole pages");

BlockReader::BlockReader(File& file, std::uint64_t size, std::size_t block)
    : file_(file),
      block_(std::max<std::size_t>(block, 1)),
      room_((static_cast<std::size_t>(std::min<std::uint64_t>(size, block_)) + kPageSize - 1) /
            kPageSize * kPageSize),
      buffer_(kMaxSpan + room_),
      home_(buffer_.get() + kMaxSpan),
      data_(home_) {}

bool BlockReader::read_more() {
  std::size_t room = static_cast<std::size_t>(home_ + room_ - (data_ + length_));
  if (ended_ || room == 0) {
    return false;
  }
  long n = file_.read(reinterpret_cast<char*>(data_ + length_), std::min(block_, room));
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
    data_ = home_;
    ended_ = error_ != 0;
  }
  // Whatever lies before the offset is done with; skip what lies between.
  while (offset >= start_ + length_) {
    start_ += length_;
    length_ = 0;
    data_ = home_;
    if (!read_more()) {
      return nullptr;
    }
  }
  if (offset + size > start_ + length_) {
    // The span runs past the buffer: move its start into the lead, to end
    // where the page-aligned room begins, and read on into the room.
    auto keep_from = static_cast<std::size_t>(offset - start_);
    std::size_t kept = length_ - keep_from;
    std::memmove(home_ - kept, data_ + keep_from, kept);
    data_ = home_ - kept;
    start_ = offset;
    length_ = kept;
    while (length_ < size) {
      if (!read_more()) {
        return nullptr;
      }
    }
  }
  return data_ + (offset - start_);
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
