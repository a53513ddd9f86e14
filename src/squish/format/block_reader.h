// Reads a file front to back in large blocks and hands out spans of it by
// offset, so that a whole message base is read once, with no seek and no
// allocation per frame.
#ifndef AREAREAP_SQUISH_FORMAT_BLOCK_READER_H_
#define AREAREAP_SQUISH_FORMAT_BLOCK_READER_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "squish/format/base_input.h"

namespace areareap::squish {

class BlockReader {
 public:
  static constexpr std::size_t kBlockSize = kReadBlock;
  // The largest span handed out at once.
  static constexpr std::size_t kMaxSpan = std::size_t{4} << 10;

  // `size` is the file's length as last seen: a small file gets a small
  // buffer. Each read asks for at most `block` bytes; tests read in tiny
  // blocks so that every frame crosses one.
  BlockReader(File& file, std::uint64_t size, std::size_t block = kBlockSize);

  // Bytes [offset, offset + size) of the file (size at most kMaxSpan), or
  // null when the file ends before them or reading fails (error() tells).
  // An offset before the bytes held is read again from the file, which
  // costs a seek: readers go front to back.
  // The bytes stay where they are only until the next call: whatever a
  // caller needs of them later, it copies out first.
  const std::uint8_t* span(std::uint64_t offset, std::size_t size) {
    // Inline for the common case, bytes already held: a walk asks for
    // every frame's header.
    if (offset >= start_ && offset + size <= start_ + length_ && size <= kMaxSpan) {
      return data_ + (offset - start_);
    }
    return span_read(offset, size);
  }

  // The offset of the first signature of a frame (bytes 53 44 AE AF) at or
  // after `from` and wholly before `limit`, or 0 when there is none.
  std::uint64_t find_signature(std::uint64_t from, std::uint64_t limit);

  // The error code of a read that failed, or 0.
  int error() const { return error_; }

 private:
  bool read_more();
  const std::uint8_t* span_read(std::uint64_t offset, std::size_t size);

  // The buffer: a lead of kMaxSpan bytes, where the start of a span that
  // runs past what was read is moved, then `room_` bytes from `home_` on,
  // page-aligned, that reads go into. Not cleared first: it is read into.
  File& file_;
  std::size_t block_;
  std::size_t room_;
  PageBuffer buffer_;
  std::uint8_t* home_;
  std::uint8_t* data_;       // where the bytes held start
  std::uint64_t start_ = 0;  // the file offset of data_[0]
  std::size_t length_ = 0;   // bytes of the file held
  bool ended_ = false;
  int error_ = 0;
};

}  // namespace areareap::squish

#endif  // AREAREAP_SQUISH_FORMAT_BLOCK_READER_H_
