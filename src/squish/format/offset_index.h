// Finds a frame by its offset in a table of frames in the order of the file,
// without a search over the whole table: a small table of where each
// stretch of offsets begins (small enough to stay in the cache) narrows it
// to a few entries, and how the offsets spread within the stretch gives a
// guess among them. A search by halves over millions of entries reads all
// over the table; this reads one place, mostly.
#ifndef AREAREAP_SQUISH_FORMAT_OFFSET_INDEX_H_
#define AREAREAP_SQUISH_FORMAT_OFFSET_INDEX_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace areareap::squish {

class OffsetIndex {
 public:
  // Where an offset's entry would be: in [from, end), best looked for at
  // `guess` first.
  struct Place {
    std::size_t from;
    std::size_t end;
    std::size_t guess;
  };

  // Indexes `n` entries whose offsets `offset_of(i)` rise with i.
  template <typename OffsetOf>
  void build(std::size_t n, OffsetOf offset_of) {
    stretch_start_.clear();
    if (n == 0) {
      return;
    }
    low_ = offset_of(0);
    high_ = offset_of(n - 1);
    shift_ = 0;
    const std::size_t wanted = std::min(std::max<std::size_t>(n / 4, 1), kMostStretches);
    while (((std::uint64_t{high_} - low_) >> shift_) >= wanted) {
      ++shift_;
    }
    const std::size_t stretches = ((std::uint64_t{high_} - low_) >> shift_) + 1;
    stretch_start_.assign(stretches + 1, 0);
    std::size_t filled = 0;  // stretches whose first entry is known
    for (std::size_t i = 0; i < n; ++i) {
      // In 64 bits: a few entries spread over 2 GiB or more shift by 32.
      std::uint64_t from_low = static_cast<std::uint64_t>(offset_of(i)) - low_;
      for (std::size_t s = from_low >> shift_; filled <= s; ++filled) {
        stretch_start_[filled] = static_cast<std::uint32_t>(i);
      }
    }
    for (; filled <= stretches; ++filled) {
      stretch_start_[filled] = static_cast<std::uint32_t>(n);
    }
  }

  // Where the entry at `offset` would be; false when no entry can be there.
  bool place(std::uint32_t offset, Place& place) const {
    if (stretch_start_.empty() || offset < low_ || offset > high_) {
      return false;
    }
    std::uint64_t into = std::uint64_t{offset} - low_;
    std::size_t stretch = into >> shift_;
    place.from = stretch_start_[stretch];
    place.end = stretch_start_[stretch + 1];
    if (place.from == place.end) {
      return false;
    }
    std::uint64_t part = into - (std::uint64_t{stretch} << shift_);
    place.guess = place.from + ((part * (place.end - place.from)) >> shift_);
    return true;
  }

  // The first entry at or after `offset` within the place: a few steps from
  // the guess, then halves. `offset_of` as for build().
  template <typename OffsetOf>
  static std::size_t lower_bound(const Place& place, std::uint32_t offset, OffsetOf offset_of) {
    std::size_t from = place.from;
    std::size_t end = place.end;
    std::size_t guess = place.guess;
    for (int step = 0; step < kNearSteps && from < end; ++step) {
      if (offset_of(guess) < offset) {
        from = guess + 1;
        guess = from;
      } else {
        end = guess;
        guess = end - (end > from ? 1 : 0);
      }
    }
    while (from < end) {
      std::size_t middle = from + (end - from) / 2;
      if (offset_of(middle) < offset) {
        from = middle + 1;
      } else {
        end = middle;
      }
    }
    return from;
  }

 private:
  static constexpr std::size_t kMostStretches = std::size_t{1} << 16;
  static constexpr int kNearSteps = 3;

  std::vector<std::uint32_t> stretch_start_;
  std::uint32_t low_ = 0;
  std::uint32_t high_ = 0;
  unsigned shift_ = 0;
};

}  // namespace areareap::squish

#endif  // AREAREAP_SQUISH_FORMAT_OFFSET_INDEX_H_
