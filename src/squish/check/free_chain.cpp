// The free chain learned as the walk meets its frames: links proven on the
// way are kept as marks, the others are kept and walked once the walk is
// done.
#include "squish/check/free_chain.h"

#include <algorithm>
#include <array>
#include <vector>

namespace areareap::squish {
namespace {

// How many walks go along the chain at once: each step of one is a read
// from anywhere in the kept frames, and the steps of different walks do not
// wait for each other.
constexpr std::size_t kWalks = 16;

}  // namespace

// Keeps the frame when a link of it was not proven as it was met.
void FreeChain::settle(const Pending& frame) {
  bool prev_proven = back_proven(frame);
  if (frame.at == first_) {
    first_proven_ = frame.proven;
  }
  if (prev_proven && next_proven(frame)) {
    return;
  }
  first_kept_ = first_kept_ || frame.at == first_;
  last_kept_ = last_kept_ || frame.at == last_;
  std::uint32_t next = frame.next;
  if (frame.next == 0) {
    next = kNextIsEnd;
  } else if ((frame.proven & kProvenForward) != 0) {
    next = kNextRunsForward;
  } else if ((frame.proven & kProvenBackward) != 0) {
    next = kNextRunsBackward;
  } else {
    ++open_next_;
  }
  open_prev_ += prev_proven ? 0 : 1;
  kept_.push_back({frame.at, next, prev_proven ? kBackLinkProven : frame.prev});
}

// The number of the first kept frame at or after `at`.
std::size_t FreeChain::lower_bound(std::uint32_t at) const {
  std::size_t low = 0;
  std::size_t high = kept_.size();
  while (low < high) {
    std::size_t middle = low + (high - low) / 2;
    if (kept_[middle].at < at) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

bool FreeChain::is_set(const std::vector<std::uint64_t>& bits, std::size_t k) {
  return ((bits[k / 64] >> (k % 64)) & 1) != 0;
}

// Where the chain goes from kept frame `k` along a proven run: to the next
// kept frame that way, or to the chain's end when its last frame lies
// first. Or nowhere, at the chain's last frame.
std::uint32_t FreeChain::step(std::size_t k) const {
  std::uint32_t next = kept_[k].next;
  if (next == kNextIsEnd) {
    return kToChainEnd;
  }
  std::uint32_t at = kept_[k].at;
  const std::size_t n = kept_.size();
  if (next == kNextRunsForward) {
    if (!last_kept_ && last_ > at && (k + 1 == n || last_ < kept_[k + 1].at)) {
      return kToChainEnd;
    }
    return k + 1 < n ? static_cast<std::uint32_t>(k + 1) : kToNowhere;
  }
  if (!last_kept_ && last_ < at && (k == 0 || last_ > kept_[k - 1].at)) {
    return kToChainEnd;
  }
  return k > 0 ? static_cast<std::uint32_t>(k - 1) : kToNowhere;
}

// Where the chain goes from its first frame: to a kept frame (`start`), or
// along the proven run that leaves it straight to its last frame, or
// nowhere a clean chain could.
FreeChain::Reach FreeChain::first_kept_frame(std::size_t& start) const {
  const std::size_t n = kept_.size();
  if (first_kept_) {
    start = lower_bound(first_);
    return Reach::kKeptFrame;
  }
  std::size_t after = lower_bound(first_);  // no kept frame is at first_
  if ((first_proven_ & kProvenForward) != 0) {
    if (!last_kept_ && last_ > first_ && (after == n || last_ < kept_[after].at)) {
      return Reach::kLastFrame;
    }
    start = after;
    return after < n ? Reach::kKeptFrame : Reach::kNowhere;
  }
  if ((first_proven_ & kProvenBackward) != 0) {
    if (!last_kept_ && last_ < first_ && (after == 0 || last_ > kept_[after - 1].at)) {
      return Reach::kLastFrame;
    }
    start = after - 1;
    return after > 0 ? Reach::kKeptFrame : Reach::kNowhere;
  }
  return Reach::kNowhere;
}

// Sets a walk off from the kept frame it stands on: along a proven run, or
// by an open link whose frame is guessed and asked for now, to be looked
// at when the walk's turn comes again.
void FreeChain::aim(Walk& walk) const {
  std::uint32_t next = kept_[walk.at].next;
  if (next < kMarks) {
    walk.link = next;
    walk.to = index_.place(next, walk.place) ? kToLookUp : kToNowhere;
    if (walk.to == kToLookUp) {
      read_soon(&kept_[walk.place.guess]);
    }
    return;
  }
  walk.to = step(walk.at);
  if (walk.to < kept_.size()) {
    read_soon(&kept_[walk.to]);
  }
}

// The kept frame the walk goes to, proven to link back to where it comes
// from; kToChainEnd at the chain's end; kToNowhere when there is none such.
std::uint32_t FreeChain::arrive(const Walk& walk) const {
  if (walk.to == kToNowhere || walk.to == kToChainEnd) {
    return walk.to;
  }
  if (walk.to != kToLookUp) {
    return kept_[walk.to].prev == kBackLinkProven ? walk.to : kToNowhere;
  }
  std::size_t k = OffsetIndex::lower_bound(walk.place, walk.link,
                                           [this](std::size_t i) { return kept_[i].at; });
  if (k == walk.place.end || kept_[k].at != walk.link || kept_[k].prev != kept_[walk.at].at) {
    return kToNowhere;
  }
  return static_cast<std::uint32_t>(k);
}

// Walks the chain from every kept frame no walk has reached yet, several
// walks at once, each step proven (the frame reached links back). A walk
// ends at the chain's end or at a frame reached already, which must be
// where another walk began; where it ended goes into `ends_`. Every kept
// frame is left once, so every open link is proven.
bool FreeChain::walk_all() {
  const std::size_t n = kept_.size();
  reached_.assign((n + 63) / 64, 0);
  began_.assign((n + 63) / 64, 0);
  auto mark = [](std::vector<std::uint64_t>& bits, std::size_t k) {
    bits[k / 64] |= std::uint64_t{1} << (k % 64);
  };
  std::array<Walk, kWalks> going{};
  std::size_t unreached = 0;
  ends_.clear();
  auto begin = [&](Walk& walk) {
    while (unreached < n && is_set(reached_, unreached)) {
      ++unreached;
    }
    if (unreached == n) {
      return false;
    }
    mark(reached_, unreached);
    mark(began_, unreached);
    walk.first = unreached;
    walk.at = unreached;
    walk.going = true;
    aim(walk);
    return true;
  };
  std::size_t left = 0;
  for (Walk& walk : going) {
    if (!begin(walk)) {
      break;
    }
    ++left;
  }
  while (left > 0) {
    for (Walk& walk : going) {
      if (!walk.going) {
        continue;
      }
      std::uint32_t to = arrive(walk);
      if (to == kToNowhere) {
        return false;
      }
      if (to != kToChainEnd && !is_set(reached_, to)) {
        mark(reached_, to);
        walk.at = to;
        aim(walk);
        continue;
      }
      if (to != kToChainEnd && !is_set(began_, to)) {
        return false;  // two ways into one frame
      }
      ends_.push_back({static_cast<std::uint32_t>(walk.first), to});
      if (!begin(walk)) {
        walk.going = false;
        --left;
      }
    }
  }
  return true;
}

// The walks make one path: from the one that starts at `start`, each ends
// where another starts, every walk once, the last at the chain's end.
bool FreeChain::one_path(std::size_t start) const {
  if (!is_set(began_, start) || kept_[start].prev != kBackLinkProven) {
    return false;  // the chain's first kept frame is reached from elsewhere
  }
  std::size_t k = start;
  for (std::size_t seen = 1; seen <= ends_.size(); ++seen) {
    auto found =
        std::lower_bound(ends_.begin(), ends_.end(), k,
                         [](const WalkEnd& e, std::size_t first) { return e.first < first; });
    if (found == ends_.end() || found->first != k) {
      return false;
    }
    if (found->end == kToChainEnd) {
      return seen == ends_.size();
    }
    k = found->end;
  }
  return false;
}

bool FreeChain::holds() {
  if (answer_ == 0) {
    answer_ = judge() ? 2 : 1;
  }
  return answer_ == 2;
}

// The answer, worked out once.
bool FreeChain::judge() {
  if (count_ == 0) {
    return first_ == 0 && last_ == 0;
  }
  settle(pending_);
  if (!first_met_ || !last_met_) {
    return false;
  }
  if (first_ == last_) {
    return count_ == 1;
  }
  if (open_next_ != open_prev_) {
    return false;
  }
  std::size_t start = 0;
  switch (first_kept_frame(start)) {
    case Reach::kLastFrame:
      return kept_.empty();  // a kept frame would be off the chain
    case Reach::kNowhere:
      return false;
    case Reach::kKeptFrame:
      break;
  }
  index_.build(kept_.size(), [this](std::size_t i) { return kept_[i].at; });
  if (!walk_all()) {
    return false;
  }
  std::sort(ends_.begin(), ends_.end(),
            [](const WalkEnd& a, const WalkEnd& b) { return a.first < b.first; });
  return one_path(start);
}

}  // namespace areareap::squish
