// The checker's table of the frames its walk met: what it keeps of each for
// the later passes, in the order of the file, in blocks that never move, and
// found again by offset.
#ifndef AREAREAP_SQUISH_CHECK_FRAME_TABLE_H_
#define AREAREAP_SQUISH_CHECK_FRAME_TABLE_H_

#include <cstddef>
#include <cstdint>

#include "squish/format/block_array.h"
#include "squish/format/offset_index.h"

namespace areareap::squish::check {

enum FrameFlag : std::uint8_t {
  kHasMessage = 1,     // a message header was read
  kUmsgidValid = 2,    // its attributes say the UMSGID field holds one
  kRead = 4,           // its read attribute
  kEightBitName = 8,   // the addressee holds bytes of 0x80 and above
  kUnterminated = 16,  // the addressee has no NUL
  kOnMessageChain = 32,
  kOnFreeChain = 64,
};

// What the walk keeps of each frame for the later passes: 24 bytes, so a
// base costs that much memory per message and never its data file.
struct FrameInfo {
  std::uint32_t offset;
  std::uint32_t next;
  std::uint32_t prev;
  std::uint32_t hash;    // of the addressee, without the read bit
  std::uint32_t umsgid;  // from the message header
  std::uint16_t type;
  std::uint8_t flags;
};
static_assert(sizeof(FrameInfo) <= 24, "a frame's facts stay small");

// The frames' facts, in file order.
class FrameTable {
 public:
  // A data file this large may have enough frames to fill a huge page.
  static constexpr std::uint64_t kLargeBase = std::uint64_t{8} << 20;
  void expect(std::uint64_t data_size) { frames_.expect_large(data_size >= kLargeBase); }

  void push_back(const FrameInfo& info) { frames_.push_back(info); }
  std::size_t size() const { return frames_.size(); }
  FrameInfo& operator[](std::size_t i) { return frames_[i]; }
  const FrameInfo& operator[](std::size_t i) const { return frames_[i]; }
  // After the walk, before a frame is looked for by its offset.
  void index() {
    index_.build(frames_.size(), [this](std::size_t i) { return frames_[i].offset; });
  }
  // The position of the frame at `offset`, or size() when there is none.
  std::size_t find(std::uint32_t offset) const {
    OffsetIndex::Place place;
    if (!index_.place(offset, place)) {
      return size();
    }
    std::size_t found = OffsetIndex::lower_bound(
        place, offset, [this](std::size_t i) { return frames_[i].offset; });
    return found < place.end && frames_[found].offset == offset ? found : size();
  }

 private:
  BlockArray<FrameInfo> frames_;
  OffsetIndex index_;
};

}  // namespace areareap::squish::check

#endif  // AREAREAP_SQUISH_CHECK_FRAME_TABLE_H_
