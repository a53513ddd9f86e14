// Whether the free frames of a base make one clean chain, learned from the
// frames as the walk meets them in the order of the file, without a search
// per step of the chain.
//
// A link between two free frames that follow each other in the file (the
// chain running forwards or backwards through them) is proven as the walk
// meets the second one: both its ends agree, and nothing is kept of it. A
// frame with a link not proven so is kept (its offset and both links, 12
// bytes), with a mark in place of each link that was proven. After the walk,
// walks go along the chain from every kept frame no walk has reached yet,
// several at once, over the kept frames and the runs proven between them,
// each step proven (the frame reached links back); each walk ends at the
// chain's end or where another one began. The chain is clean when the walks
// join into one path from the header's first frame to its last that meets
// every free frame once.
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
      a.proven |= kProvenForward;
      proven = kBackProven;
    } else if (backward) {
      a.proven |= kBackProven;
      proven = kProvenBackward;
    }
    // Most frames are proven both ways by the time the next one is met.
    if (!back_proven(a) || !next_proven(a) || a.at == first_) {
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
  // frame before it, and every free frame on it once. The same answer
  // however often it is asked.
  bool holds();

 private:
  // Marks a kept frame holds in place of a link proven as the walk met it
  // (no frame can begin this close to 4 GiB): in its next link, that the
  // chain ends here, goes on to the next free frame in the file, or to the
  // one before; in its back link, that the link was proven.
  static constexpr std::uint32_t kMarks = 0xfffffffc;  // the lowest mark
  static constexpr std::uint32_t kBackLinkProven = 0xfffffffc;
  static constexpr std::uint32_t kNextIsEnd = 0xfffffffd;
  static constexpr std::uint32_t kNextRunsForward = 0xfffffffe;
  static constexpr std::uint32_t kNextRunsBackward = 0xffffffff;
  // Where a walk over the kept frames goes when not to a kept frame (a
  // number below any of these): to the frame an open link names, still to
  // be found; the chain's end; nowhere a clean chain goes.
  static constexpr std::uint32_t kToLookUp = 0xfffffff0;
  static constexpr std::uint32_t kToChainEnd = 0xfffffff1;
  static constexpr std::uint32_t kToNowhere = 0xfffffff2;

  // How a frame's links were proven as the walk met the next frame.
  enum Proof : std::uint8_t { kProvenForward = 1, kProvenBackward = 2, kBackProven = 4 };

  struct Pending {
    std::uint32_t at;
    std::uint32_t prev;
    std::uint32_t next;
    std::uint8_t proven;
  };
  // The first frame's back link and the last one's next link are proven by
  // being what they are.
  static bool back_proven(const Pending& p) { return (p.proven & kBackProven) != 0 || p.prev == 0; }
  static bool next_proven(const Pending& p) {
    return (p.proven & (kProvenForward | kProvenBackward)) != 0 || p.next == 0;
  }
  // A kept frame: its offset and its links, or the marks of proven ones.
  struct Kept {
    std::uint32_t at;
    std::uint32_t next;
    std::uint32_t prev;
  };
  // Where a walk that began at a kept frame ended: at a kept frame where
  // another one began, or kToChainEnd.
  struct WalkEnd {
    std::uint32_t first;
    std::uint32_t end;
  };

  // One of the walks along the chain's kept frames.
  struct Walk {
    std::size_t first;         // the kept frame it began at
    std::size_t at;            // the kept frame it stands on
    std::uint32_t to;          // where it goes: a kept frame along a run, or kTo...
    std::uint32_t link;        // for kToLookUp: the offset its open link names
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
  bool judge();
  bool walk_all();
  bool one_path(std::size_t start) const;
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
  // The answer, once it is known: 0 not yet, else 1 + whether it holds.
  std::uint8_t answer_ = 0;
  // After the walk: how the kept frames are found by their offsets, which
  // ones a walk reached and which ones one began at, and where each walk
  // ended (by the kept frame it began at).
  OffsetIndex index_;
  std::vector<std::uint64_t> reached_;
  std::vector<std::uint64_t> began_;
  std::vector<WalkEnd> ends_;
};

}  // namespace areareap::squish

#endif  // AREAREAP_SQUISH_CHECK_FREE_CHAIN_H_
