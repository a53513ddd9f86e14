#include "squish/free_chain.h"

#include <algorithm>
#include <array>
#include <vector>

namespace areareap::squish {
namespace {

// How many walks go along the chain at once: each step of one is a read
// from anywhere in the kept frames, and the steps of different walks do not
// wait for each other.
constexpr std::size_t kWalks = 16;
// The stretches of offsets the kept frames are found by: a table that
// stays in the cache.
constexpr std::size_t kMostStretches = std::size_t{1} << 16;
// Steps from a guess before a search by halves.
constexpr int kNearSteps = 3;

}  // namespace

// Keeps the frame when a link of it was not proven as it was met. The first
// frame's back link and the last one's next link are proven by being what
// they are.
void FreeChain::settle(const Pending& frame) {
  bool prev_proven = (frame.proven & kPrevProven) != 0 || frame.prev == 0;
  bool next_proven = (frame.proven & (kNextForward | kNextBackward)) != 0 || frame.next == 0;
  if (frame.at == first_) {
    first_proven_ = frame.proven;
  }
  if (prev_proven && next_proven) {
    return;
  }
  first_kept_ = first_kept_ || frame.at == first_;
  last_kept_ = last_kept_ || frame.at == last_;
  std::uint32_t next = frame.next;
  if (frame.next == 0) {
    next = kEnd;
  } else if ((frame.proven & kNextForward) != 0) {
    next = kForward;
  } else if ((frame.proven & kNextBackward) != 0) {
    next = kBackward;
  } else {
    ++open_next_;
  }
  open_prev_ += prev_proven ? 0 : 1;
  kept_.push_back({frame.at, next, prev_proven ? kProven : frame.prev});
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

// The number of the first kept frame at or after `at` in [from, end),
// looked for from a guess: a few steps towards it, then halves.
std::size_t FreeChain::lower_bound_near(std::size_t from, std::size_t end, std::size_t guess,
                                        std::uint32_t at) const {
  for (int step = 0; step < kNearSteps && from < end; ++step) {
    if (kept_[guess].at < at) {
      from = guess + 1;
      guess = from;
    } else {
      end = guess;
      guess = end - (end > from ? 1 : 0);
    }
  }
  while (from < end) {
    std::size_t middle = from + (end - from) / 2;
    if (kept_[middle].at < at) {
      from = middle + 1;
    } else {
      end = middle;
    }
  }
  return from;
}

// The table of where each stretch of offsets begins among the kept frames:
// small enough to stay in the cache.
void FreeChain::build_stretches() {
  const std::size_t n = kept_.size();
  low_ = kept_[0].at;
  high_ = kept_[n - 1].at;
  shift_ = 0;
  const std::size_t wanted = std::min(std::max<std::size_t>(n / 4, 1), kMostStretches);
  while (((std::uint64_t{high_} - low_) >> shift_) >= wanted) {
    ++shift_;
  }
  const std::size_t stretches = ((std::uint64_t{high_} - low_) >> shift_) + 1;
  stretch_start_.assign(stretches + 1, 0);
  std::size_t filled = 0;  // stretches whose first frame is known
  for (std::size_t b = 0, k = 0; b < kept_.blocks(); ++b) {
    const Kept* block = kept_.block(b);
    for (std::size_t i = 0; i < kept_.block_size(b); ++i, ++k) {
      for (std::size_t s = (block[i].at - low_) >> shift_; filled <= s; ++filled) {
        stretch_start_[filled] = static_cast<std::uint32_t>(k);
      }
    }
  }
  for (; filled <= stretches; ++filled) {
    stretch_start_[filled] = static_cast<std::uint32_t>(n);
  }
}

// Where the kept frame at offset `to` would be: its stretch, and a guess
// from how the offsets spread in it. False when no kept frame can be there.
bool FreeChain::guess(std::uint32_t to, Look& look) const {
  if (to < low_ || to > high_) {
    return false;
  }
  std::uint64_t into = to - low_;
  std::size_t stretch = into >> shift_;
  look.to = to;
  look.from = stretch_start_[stretch];
  look.end = stretch_start_[stretch + 1];
  if (look.from == look.end) {
    return false;
  }
  std::uint64_t part = into - (std::uint64_t{stretch} << shift_);
  look.guess = look.from + ((part * (look.end - look.from)) >> shift_);
  return true;
}

// Where the chain goes from kept frame `k` along a proven run: to the next
// kept frame that way, or to the chain's end when its last frame lies
// first. Or nowhere, at the chain's last frame.
std::uint32_t FreeChain::step(std::size_t k) const {
  std::uint32_t next = kept_[k].next;
  if (next == kEnd) {
    return kChainEnd;
  }
  std::uint32_t at = kept_[k].at;
  const std::size_t n = kept_.size();
  if (next == kForward) {
    if (!last_kept_ && last_ > at && (k + 1 == n || last_ < kept_[k + 1].at)) {
      return kChainEnd;
    }
    return k + 1 < n ? static_cast<std::uint32_t>(k + 1) : kBroken;
  }
  if (!last_kept_ && last_ < at && (k == 0 || last_ > kept_[k - 1].at)) {
    return kChainEnd;
  }
  return k > 0 ? static_cast<std::uint32_t>(k - 1) : kBroken;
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
  if ((first_proven_ & kNextForward) != 0) {
    if (!last_kept_ && last_ > first_ && (after == n || last_ < kept_[after].at)) {
      return Reach::kLastFrame;
    }
    start = after;
    return after < n ? Reach::kKeptFrame : Reach::kNowhere;
  }
  if ((first_proven_ & kNextBackward) != 0) {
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
    walk.to = guess(next, walk.look) ? kLookUp : kBroken;
    if (walk.to == kLookUp) {
      read_soon(&kept_[walk.look.guess]);
    }
    return;
  }
  walk.to = step(walk.at);
  if (walk.to < kept_.size()) {
    read_soon(&kept_[walk.to]);
  }
}

// The kept frame the walk goes to, proven to link back to where it comes
// from; kBroken when there is none such.
std::uint32_t FreeChain::arrive(const Walk& walk) const {
  if (walk.to == kBroken || walk.to == kChainEnd) {
    return walk.to;
  }
  if (walk.to != kLookUp) {
    return kept_[walk.to].prev == kProven ? walk.to : kBroken;
  }
  const Look& look = walk.look;
  std::size_t k = lower_bound_near(look.from, look.end, look.guess, look.to);
  if (k == look.end || kept_[k].at != look.to || kept_[k].prev != kept_[walk.at].at) {
    return kBroken;
  }
  return static_cast<std::uint32_t>(k);
}

// Walks the chain from every kept frame no walk has reached yet, several
// walks at once, each step proven (the frame reached links back). A walk
// ends at the chain's end or at a frame reached already, which must be
// where another walk began; its first frame's next link then keeps where it
// ended. Every kept frame is left once, so every open link is proven.
bool FreeChain::walk_all(std::size_t& walks) {
  const std::size_t n = kept_.size();
  reached_.assign((n + 63) / 64, 0);
  began_.assign((n + 63) / 64, 0);
  auto mark = [](std::vector<std::uint64_t>& bits, std::size_t k) {
    bits[k / 64] |= std::uint64_t{1} << (k % 64);
  };
  std::array<Walk, kWalks> going{};
  std::size_t unreached = 0;
  walks = 0;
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
    ++walks;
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
      if (to == kBroken) {
        return false;
      }
      if (to != kChainEnd && !is_set(reached_, to)) {
        mark(reached_, to);
        walk.at = to;
        aim(walk);
        continue;
      }
      if (to != kChainEnd && !is_set(began_, to)) {
        return false;  // two ways into one frame
      }
      kept_[walk.first].next = to;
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
bool FreeChain::one_path(std::size_t start, std::size_t walks) const {
  if (!is_set(began_, start) || kept_[start].prev != kProven) {
    return false;  // the chain's first kept frame is reached from elsewhere
  }
  std::size_t k = start;
  for (std::size_t seen = 1; seen <= walks; ++seen) {
    std::uint32_t to = kept_[k].next;
    if (to == kChainEnd) {
      return seen == walks;
    }
    k = to;
  }
  return false;
}

bool FreeChain::holds() {
  if (settled_) {
    return false;  // asked once only: the walk writes over the kept links
  }
  settled_ = true;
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
  build_stretches();
  std::size_t walks = 0;
  return walk_all(walks) && one_path(start, walks);
}

}  // namespace areareap::squish
