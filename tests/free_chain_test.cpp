// The free chain learned in file order, against the plain walk along the
// chain that it spares: over chains in every order and with every kind of
// broken link, both must say the same.
#include "squish/check/free_chain.h"
#include "squish/format/offset_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace areareap::squish {
namespace {

struct Frame {
  std::uint32_t at;
  std::uint32_t prev;
  std::uint32_t next;
};

struct Chain {
  std::vector<Frame> frames;  // in the order of the file
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// Follows the chain from its first frame: every link must name a frame, each
// frame link back to the one before, none come twice, the walk end at the
// last frame and meet every frame.
bool walked_clean(const Chain& chain) {
  std::map<std::uint32_t, const Frame*> by_offset;
  for (const Frame& f : chain.frames) {
    by_offset[f.at] = &f;
  }
  std::set<std::uint32_t> seen;
  std::uint32_t before = 0;
  for (std::uint32_t at = chain.first; at != 0;) {
    auto found = by_offset.find(at);
    if (found == by_offset.end() || !seen.insert(at).second || found->second->prev != before) {
      return false;
    }
    before = at;
    at = found->second->next;
  }
  return before == chain.last && seen.size() == chain.frames.size();
}

bool learned_clean(const Chain& chain) {
  FreeChain learned(chain.first, chain.last);
  for (const Frame& f : chain.frames) {
    if (!learned.add(f.at, f.prev, f.next)) {
      return false;
    }
  }
  bool holds = learned.holds();
  EXPECT_EQ(learned.holds(), holds) << "asked a second time";
  return holds;
}

// A clean chain over frames of the given sizes (in file order, 28 bytes of
// header each, from offset 256), visiting them in `order`.
Chain make_chain(const std::vector<std::uint32_t>& lengths, const std::vector<std::size_t>& order) {
  Chain chain;
  std::uint32_t at = 256;
  for (std::uint32_t length : lengths) {
    chain.frames.push_back({at, 0, 0});
    at += 28 + length;
  }
  for (std::size_t k = 0; k < order.size(); ++k) {
    Frame& f = chain.frames[order[k]];
    f.prev = k == 0 ? 0 : chain.frames[order[k - 1]].at;
    f.next = k + 1 == order.size() ? 0 : chain.frames[order[k + 1]].at;
  }
  if (!order.empty()) {
    chain.first = chain.frames[order.front()].at;
    chain.last = chain.frames[order.back()].at;
  }
  return chain;
}

// The orders a free chain comes in: as the file, backwards, in runs one
// way or the other, and in no order at all.
std::vector<std::vector<std::size_t>> orders(std::size_t n, std::mt19937& random) {
  std::vector<std::size_t> forward(n);
  for (std::size_t i = 0; i < n; ++i) {
    forward[i] = i;
  }
  std::vector<std::vector<std::size_t>> all = {forward};
  all.emplace_back(forward.rbegin(), forward.rend());
  for (std::size_t run : {2, 3, 5}) {
    // Runs of the file's order, the runs backwards; and each run backwards.
    std::vector<std::size_t> runs_back;
    std::vector<std::size_t> each_back;
    for (std::size_t end = n; end > 0; end -= std::min(run, end)) {
      std::size_t begin = end - std::min(run, end);
      for (std::size_t i = begin; i < end; ++i) {
        runs_back.push_back(i);
      }
    }
    for (std::size_t begin = 0; begin < n; begin += run) {
      std::size_t end = std::min(begin + run, n);
      for (std::size_t i = end; i > begin; --i) {
        each_back.push_back(i - 1);
      }
    }
    all.push_back(runs_back);
    all.push_back(each_back);
  }
  for (int i = 0; i < 4; ++i) {
    std::vector<std::size_t> shuffled = forward;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    all.push_back(shuffled);
  }
  return all;
}

TEST(FreeChain, CleanChainsInEveryOrderHold) {
  std::mt19937 random(1217);
  for (std::size_t n : {1, 2, 3, 4, 7, 16, 61, 300}) {
    std::vector<std::uint32_t> lengths(n);
    for (std::uint32_t& length : lengths) {
      length = random() % 3 == 0 ? 0 : random() % 500;
    }
    for (const auto& order : orders(n, random)) {
      Chain chain = make_chain(lengths, order);
      ASSERT_TRUE(walked_clean(chain));
      EXPECT_TRUE(learned_clean(chain)) << n << " frames";
    }
  }
  // No free frame and no chain.
  EXPECT_TRUE(learned_clean(Chain{}));
  FreeChain none(0, 0);
  EXPECT_TRUE(none.holds());
  EXPECT_TRUE(none.holds());
}

// Every way one or two links can go wrong, on every order: the learned
// answer is the walk's, whichever that is (a change may leave a clean chain
// of other frames, or none).
TEST(FreeChain, BrokenChainsAreToldAsTheWalkTellsThem) {
  std::mt19937 random(20261217);
  std::uint64_t broken = 0;
  std::uint64_t cases = 0;
  for (std::size_t n : {1, 2, 3, 5, 8, 40}) {
    std::vector<std::uint32_t> lengths(n);
    for (std::uint32_t& length : lengths) {
      length = random() % 2 == 0 ? 0 : random() % 100;
    }
    for (const auto& order : orders(n, random)) {
      const Chain clean = make_chain(lengths, order);
      auto any_frame = [&](const Chain& c) { return c.frames[random() % c.frames.size()].at; };
      // A link value: another frame, none, a place inside a frame or past
      // them all, or one of the largest offsets there are.
      auto any_link = [&](const Chain& c) -> std::uint32_t {
        switch (random() % 6) {
          case 0:
            return 0;
          case 1:
            return any_frame(c) + 1;
          case 2:
            return c.frames.back().at + 1000;
          case 3:
            return 0xffffffffU - random() % 3;
          default:
            return any_frame(c);
        }
      };
      for (int trial = 0; trial < 60; ++trial) {
        Chain c = clean;
        int changes = 1 + trial % 2;
        for (int i = 0; i < changes; ++i) {
          Frame& f = c.frames[random() % c.frames.size()];
          switch (random() % 7) {
            case 0:
              f.next = any_link(c);
              break;
            case 1:
              f.prev = any_link(c);
              break;
            case 2:  // two frames trade their back links
              std::swap(f.prev, c.frames[random() % c.frames.size()].prev);
              break;
            case 3:  // two frames trade their next links
              std::swap(f.next, c.frames[random() % c.frames.size()].next);
              break;
            case 4:
              c.first = any_link(c);
              break;
            case 5:
              c.last = any_link(c);
              break;
            default: {  // a frame links both ways to its neighbour in the file
              std::size_t k = random() % c.frames.size();
              if (k + 1 < c.frames.size()) {
                c.frames[k].next = c.frames[k + 1].at;
                c.frames[k].prev = c.frames[k + 1].at;
                c.frames[k + 1].next = c.frames[k].at;
                c.frames[k + 1].prev = c.frames[k].at;
              }
            }
          }
        }
        bool walked = walked_clean(c);
        broken += walked ? 0 : 1;
        ++cases;
        ASSERT_EQ(learned_clean(c), walked) << n << " frames, trial " << trial;
      }
    }
  }
  EXPECT_GT(broken, cases / 2);  // the changes mostly break the chain
}

// Two clean chains side by side, or a clean chain beside a loop of frames
// that link to each other as a chain's frames do: every link agrees with
// the frame it names, and only the walk from the first frame shows that
// not every frame is on the chain.
TEST(FreeChain, ALoopBesideTheChainIsFound) {
  for (bool shuffled : {false, true}) {
    std::vector<std::size_t> order = {0, 1, 2, 3, 4, 5, 6, 7};
    if (shuffled) {
      order = {5, 0, 7, 2, 4, 1, 6, 3};
    }
    Chain c = make_chain(std::vector<std::uint32_t>(8, 0), order);
    // The chain ends after its fourth frame; the other four make a loop.
    Frame& fourth = c.frames[order[3]];
    Frame& fifth = c.frames[order[4]];
    Frame& eighth = c.frames[order[7]];
    c.last = fourth.at;
    fourth.next = 0;
    fifth.prev = eighth.at;
    eighth.next = fifth.at;
    ASSERT_FALSE(walked_clean(c));
    EXPECT_FALSE(learned_clean(c)) << (shuffled ? "in no order" : "in file order");
  }
}

// What the check keeps: nothing of a chain that runs through the file one
// way or the other, 12 bytes a frame of one in no order.
TEST(FreeChain, KeepsOnlyFramesOutOfOrder) {
  std::mt19937 random(7);
  std::vector<std::uint32_t> lengths(1000, 0);
  auto all = orders(lengths.size(), random);
  struct Case {
    std::size_t order;
    std::size_t kept;
  };
  for (Case c : {Case{0, 0}, Case{1, 0}, Case{all.size() - 1, 1000}}) {
    Chain chain = make_chain(lengths, all[c.order]);
    FreeChain learned(chain.first, chain.last);
    for (const Frame& f : chain.frames) {
      ASSERT_TRUE(learned.add(f.at, f.prev, f.next));
    }
    EXPECT_TRUE(learned.holds());
    EXPECT_EQ(learned.count(), 1000U);
    // The first and last frames of a shuffled chain may be proven by a
    // neighbour: a few frames either way.
    EXPECT_NEAR(static_cast<double>(learned.kept()), static_cast<double>(c.kept), 4.0);
  }
}

// Offsets spread evenly, bunched with far outliers, in runs with wide gaps,
// a few spread over 2 GiB or nearly 4 GiB (a shift by 32): every offset there is found where a
// search by halves finds it, and every offset between them is not found.
TEST(OffsetIndex, FindsWhatASearchFinds) {
  std::mt19937 random(3);
  std::vector<std::vector<std::uint32_t>> shapes;
  std::vector<std::uint32_t> even;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    even.push_back(256 + 28 * i);
  }
  std::vector<std::uint32_t> bunched = {256};
  for (std::uint32_t i = 0; i < 5000; ++i) {
    bunched.push_back(1000000 + 28 * i);
  }
  bunched.push_back(0xfff00000U);
  std::vector<std::uint32_t> gaps;
  for (std::uint32_t at = 256; gaps.size() < 5000;) {
    gaps.push_back(at);
    at += random() % 50 == 0 ? 1 + random() % 50000000 : 28 + random() % 3000;
  }
  shapes = {{256},
            {256, 284},
            even,
            bunched,
            gaps,
            {256, 256 + (1U << 31)},
            {256, 284, 0x80000000U, 0x80000100U},
            {256, 0x40000000U, 0xfffffff0U},
            {256, 284, 312, 340, 368, 396, 0xfffffff0U}};
  for (const auto& offsets : shapes) {
    OffsetIndex index;
    auto offset_of = [&](std::size_t i) { return offsets[i]; };
    index.build(offsets.size(), offset_of);
    auto found = [&](std::uint32_t at) {
      OffsetIndex::Place place;
      if (!index.place(at, place)) {
        return offsets.size();
      }
      std::size_t k = OffsetIndex::lower_bound(place, at, offset_of);
      return k < place.end && offsets[k] == at ? k : offsets.size();
    };
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      ASSERT_EQ(found(offsets[i]), i) << offsets.size() << " offsets";
      ASSERT_EQ(found(offsets[i] + 1), offsets.size()) << offsets.size() << " offsets";
      ASSERT_EQ(found(offsets[i] - 1), offsets.size()) << offsets.size() << " offsets";
    }
    EXPECT_EQ(found(0xffffffffU), offsets.size());
  }
}

}  // namespace
}  // namespace areareap::squish
