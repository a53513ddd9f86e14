// Whether the free frames of a base make one clean chain, learned from the
// frames as the walk meets them in the order of the file, without a search
// per step of the chain.
//
// A link between two free frames that follow each other in the file (the
// chain running forwards or backwards through them) is proven as the walk
// meets the second one: both its ends agree, and nothing is kept of it. A
// frame with a link not proven so is kept (its offset and both links, 12
// bytes); after the walk, every link left is matched with the other end's
// (the frame a next link names must link back), and the chain is followed
// from its first frame by many walks at once, over the kept frames and the
// runs proven between them, to learn that it reaches every free frame once.
//
// It only answers yes or no: a base whose free chain is anything but clean
// is checked again the slow way, which names each fault.
#ifndef AREAREAP_SQUISH_CHECK_FREE_CHAIN_H_
#define AREAREAP_SQUISH_CHECK_FREE_CHAIN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "squish/format/block_array.h"
#include "squish/format/offset_index.h"

namespace areareap::squish {

class FreeChain {
 public:
  // The chain the base's header names: its first and last frame.
  FreeChain() = default;
  FreeChain(std::uint32_t first, std::uint32_t last) : first_(first), last_(last) {}
  // For a data file this large, the kept frames go in huge pages at once.
  void expect_large(bool large) { kept_.expect_large(large); }

  // A free frame the walk met, in the order of the file. False, with
  // nothing taken, when its links already show that the chain is not clean.
  bool add(std::uint32_t at, std::uint32_t prev, std::uint32_t next) {
    // Only the first frame has no back link, only the last no next one; a
    // link past any frame's place is a fault, and keeps the marks below free.
    if ((prev == 0) != (at == first_) || (next == 0) != (at == last_) || prev >= kMarks ||
        next >= kMarks) {
      return false;
    }
    bool forward = false;
    bool backward = false;
    if (count_ != 0) {
      forward = pending_.next == at && prev == pending_.at;
      backward = next == pending_.at && pending_.prev == at;
      if (forward && backward) {
        return false;  // two frames that are each other's next: a loop
      }
    }
    first_met_ = first_met_ || at == first_;
    last_met_ = last_met_ || at == last_;
    if (count_++ == 0) {
      pending_ = {at, prev, next, 0};
      return true;
    }
    Pending& a = pending_;
    std::uint8_t proven = 0;
    if (forward) {
      a.proven |= kNextForward;
      proven = kPrevProven;
    } else if (backward) {
      a.proven |= kPrevProven;
      proven = kNextBackward;
    }
    // Most frames are proven both ways by the time the next one is met.
    bool prev_proven = (a.proven & kPrevProven) != 0 || a.prev == 0;
    bool next_proven = (a.proven & (kNextForward | kNextBackward)) != 0 || a.next == 0;
    if (!prev_proven || !next_proven || a.at == first_) {
      settle(a);
    }
    pending_ = {at, prev, next, proven};
    return true;
  }

  // The free frames met.
  std::uint64_t count() const { return count_; }
  // The frames kept because a link of theirs was not proven as it was met.
  std::size_t kept() const { return kept_.size(); }

  // After the walk: whether the frames met make one chain from the
  // header's first frame to its last, each frame's back link naming the
  // frame before it, and every free frame on it once.
  bool holds();

 private:
  // Marks in a kept frame's links: no frame can begin this close to 4 GiB.
  static constexpr std::uint32_t kMarks = 0xfffffffd;
  static constexpr std::uint32_t kEnd = 0xfffffffd;       // the chain's last frame
  static constexpr std::uint32_t kForward = 0xfffffffe;   // proven, to the next free frame
  static constexpr std::uint32_t kBackward = 0xffffffff;  // proven, to the one before
  static constexpr std::uint32_t kProven = 0xffffffff;    // a back link proven
  // Where a walk over the kept frames goes besides a kept frame: to a
  // frame an open link names, still to be found; the chain's end; nowhere.
  static constexpr std::uint32_t kLookUp = 0xfffffffd;
  static constexpr std::uint32_t kChainEnd = 0xfffffffe;
  static constexpr std::uint32_t kBroken = 0xffffffff;

  enum Proof : std::uint8_t { kNextForward = 1, kNextBackward = 2, kPrevProven = 4 };

  struct Pending {
    std::uint32_t at;
    std::uint32_t prev;
    std::uint32_t next;
    std::uint8_t proven;
  };
  // A kept frame; after the walk, the `next` of a frame a walk began at
  // is the kept frame where that walk ended (or kChainEnd).
  struct Kept {
    std::uint32_t at;
    std::uint32_t next;
    std::uint32_t prev;
  };

  // One of the walks along the chain's kept frames.
  struct Walk {
    std::size_t first;         // the kept frame it began at
    std::size_t at;            // the kept frame it stands on
    std::uint32_t to;          // where it goes: a kept frame along a run, or a mark
    std::uint32_t link;        // for kLookUp: the offset its open link names
    OffsetIndex::Place place;  // and where that frame would be
    bool going;
  };

  void settle(const Pending& frame);
  std::size_t lower_bound(std::uint32_t at) const;
  std::uint32_t step(std::size_t k) const;
  enum class Reach : std::uint8_t { kKeptFrame, kLastFrame, kNowhere };
  Reach first_kept_frame(std::size_t& start) const;
  void aim(Walk& walk) const;
  std::uint32_t arrive(const Walk& walk) const;
  bool walk_all(std::size_t& walks);
  bool one_path(std::size_t start, std::size_t walks) const;
  static bool is_set(const std::vector<std::uint64_t>& bits, std::size_t k);

  std::uint32_t first_ = 0;
  std::uint32_t last_ = 0;
  std::uint64_t count_ = 0;
  Pending pending_{};
  BlockArray<Kept> kept_;
  std::uint64_t open_next_ = 0;    // next links not proven as they were met
  std::uint64_t open_prev_ = 0;    // back links not proven
  std::uint8_t first_proven_ = 0;  // how the first frame's next link was proven
  bool first_met_ = false;
  bool last_met_ = false;
  bool first_kept_ = false;
  bool last_kept_ = false;
  bool settled_ = false;
  // After the walk: how the kept frames are found by their offsets, and
  // which ones a walk reached and which ones one began at.
  OffsetIndex index_;
  std::vector<std::uint64_t> reached_;
  std::vector<std::uint64_t> began_;
};

}  // namespace areareap::squish

#endif  // AREAREAP_SQUISH_CHECK_FREE_CHAIN_H_
