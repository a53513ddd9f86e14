// After the walk: the old message chain followed through the kept
// messages, each UMSGID given once, and the messages the old index knew of
// that the walk never met named as lost.
#include "squish/salvage_planner.h"

namespace areareap::squish::salvage {

// A message the old index knew of whose frame the walk never met (its
// header was overwritten) is lost: it is named as dropped all the same.
// (A message kept under the same UMSGID elsewhere was only misplaced by the
// index.)
void Planner::report_lost_frames() {
  std::sort(unmet_hints_.begin(), unmet_hints_.end(),
            [](const Hint& a, const Hint& b) { return a.umsgid < b.umsgid; });
  std::vector<bool> kept_elsewhere(unmet_hints_.size(), false);
  for (const KeptMessage& k : plan_.kept) {
    auto found = std::lower_bound(unmet_hints_.begin(), unmet_hints_.end(), k.umsgid,
                                  [](const Hint& h, std::uint32_t id) { return h.umsgid < id; });
    for (; found != unmet_hints_.end() && found->umsgid == k.umsgid; ++found) {
      kept_elsewhere[static_cast<std::size_t>(found - unmet_hints_.begin())] = true;
    }
  }
  for (std::size_t i = 0; i < unmet_hints_.size(); ++i) {
    if (!kept_elsewhere[i]) {
      drop({unmet_hints_[i].offset, unmet_hints_[i].umsgid, "", true, DropCause::kHeaderGone});
    }
  }
  unmet_hints_ = std::vector<Hint>();
  // Then what lay past the data file's end.
  plan_.dropped_count += past_end_count_;
  for (const DroppedMessage& d : past_end_) {
    add_dropped(plan_.dropped, keep_dropped_, d);
  }
  past_end_ = std::vector<DroppedMessage>();
}
// Follows the old message chain through the frames kept, as far as it goes.
void Planner::mark_old_chain() {
  if (!header_trusted_) {
    return;
  }
  // The chain mostly goes on to the next message in the file: that one is
  // tried before a search.
  std::vector<KeptMessage>& kept = plan_.kept;
  auto find = [&](const KeptMessage* from, std::uint32_t offset) -> KeptMessage* {
    std::size_t next = from == nullptr ? 0 : static_cast<std::size_t>(from - kept.data()) + 1;
    if (next < kept.size() && old_at(kept[next]) == offset) {
      return &kept[next];
    }
    const KeptMessage* k = kept_at(offset);
    return k == nullptr ? nullptr : &kept[static_cast<std::size_t>(k - kept.data())];
  };
  for (KeptMessage* k = find(nullptr, old_.begin_frame);
       k != nullptr && (k->flags & kKeptOnOldChain) == 0; k = find(k, k->old_next)) {
    k->flags |= kKeptOnOldChain;
  }
}

// Each UMSGID once: of two frames claiming one, the finished replacement wins
// over the old text of the replace; else the one on the old chain, else the
// one the old index points at, else the later one. The others get fresh
// UMSGIDs above every one seen, as do frames that had none.
void Planner::settle_umsgids() {
  std::vector<std::uint32_t> order;
  std::uint32_t highest = 0;
  for (std::uint32_t i = 0; i < plan_.kept.size(); ++i) {
    if ((plan_.kept[i].flags & (kKeptHeaderId | kKeptIndexId)) != 0) {
      order.push_back(i);
      highest = std::max(highest, plan_.kept[i].umsgid);
    }
  }
  auto rank = [](const KeptMessage& k) {
    return std::make_tuple((k.flags & kKeptWasUpdate) == 0, (k.flags & kKeptOnOldChain) != 0,
                           (k.flags & kKeptIndexed) != 0, old_at(k));
  };
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const KeptMessage& x = plan_.kept[a];
    const KeptMessage& y = plan_.kept[b];
    return x.umsgid != y.umsgid ? x.umsgid < y.umsgid : rank(x) > rank(y);
  });
  std::vector<bool> needs_fresh(plan_.kept.size(), false);
  std::vector<bool> remove(plan_.kept.size(), false);
  for (std::size_t i = 0; i < plan_.kept.size(); ++i) {
    needs_fresh[i] = (plan_.kept[i].flags & (kKeptHeaderId | kKeptIndexId)) == 0;
  }
  for (std::size_t i = 1; i < order.size(); ++i) {
    const KeptMessage& loser = plan_.kept[order[i]];
    const KeptMessage& winner = plan_.kept[order[i - 1]];
    if (loser.umsgid != winner.umsgid) {
      continue;
    }
    if ((loser.flags & kKeptWasUpdate) != 0 && (winner.flags & kKeptWasUpdate) == 0) {
      remove[order[i]] = true;  // the replace finished: its old text goes
    } else {
      needs_fresh[order[i]] = true;
    }
    order[i] = order[i - 1];  // later equals compare against the winner
  }
  std::uint32_t fresh = std::max(highest, header_trusted_ && old_.uid > 0 ? old_.uid - 1 : 0);
  std::size_t out = 0;  // the kept are moved down in place: no second copy of them
  for (std::size_t i = 0; i < plan_.kept.size(); ++i) {
    KeptMessage k = plan_.kept[i];
    if (remove[i] || (needs_fresh[i] && fresh >= kNoUmsgid - 1)) {
      // Listed each on its own: their subjects are read once the walk is done.
      ++plan_.dropped_count;
      if (plan_.dropped.size() < keep_dropped_) {
        plan_.dropped.push_back({old_at(k), k.umsgid, "", false,
                                 remove[i] ? DropCause::kReplaced : DropCause::kNoUmsgidLeft, 1,
                                 k.umsgid});
      }
      continue;
    }
    if (needs_fresh[i]) {
      if ((k.flags & (kKeptHeaderId | kKeptIndexId)) != 0) {
        k.flags |= kKeptRenumbered;
        ++plan_.renumbered_count;
      }
      k.umsgid = ++fresh;
    }
    plan_.kept[out++] = k;
  }
  plan_.kept.resize(out);
}

}  // namespace areareap::squish::salvage
