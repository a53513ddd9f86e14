// After the walk: the old message chain followed through the kept
// messages, each UMSGID given once, and the messages the old index knew of
// that the walk never met named as lost.
#include "squish/salvage/planner.h"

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
// A message the old chain leads to - a kept message's next or back link
// names it - that was not kept, lies inside no kept message and is named
// by no drop yet, is named as dropped all the same, with its UMSGID and
// subject where its message header still reads as one.
void Planner::report_unkept_links(BlockReader& data) {
  std::vector<std::uint32_t> targets = std::move(unkept_links_);
  unkept_links_ = std::vector<std::uint32_t>();
  const std::vector<KeptMessage>& kept = plan_.kept;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    std::uint32_t next = kept[i].old_next;
    if (next != 0 && (i + 1 == kept.size() || old_at(kept[i + 1]) != next)) {
      targets.push_back(next);
    }
  }
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  std::sort(named_.begin(), named_.end());
  auto inside_kept = [&](std::uint64_t at) {
    auto after =
        std::upper_bound(kept.begin(), kept.end(), at,
                         [](std::uint64_t o, const KeptMessage& k) { return o < old_at(k); });
    if (after == kept.begin()) {
      return false;
    }
    const KeptMessage& k = *(after - 1);
    return at < old_at(k) + kFrameHeaderSize + std::uint64_t{k.length};
  };
  for (std::uint32_t at : targets) {
    if (at < kBaseHeaderSize || at + std::uint64_t{kFrameHeaderSize} > size_ || inside_kept(at) ||
        std::binary_search(named_.begin(), named_.end(), at)) {
      continue;
    }
    DroppedMessage d{at, 0, "", false, DropCause::kHeaderGone};
    if (at + std::uint64_t{kFramePrefix} <= size_) {
      const std::uint8_t* p = data.span(at, kFramePrefix);
      if (p == nullptr) {
        return;  // the plan fails
      }
      if (get_u32(p) == kFrameSignature) {
        d.cause = DropCause::kNotAMessage;
      }
      MessageFacts m;
      decode_message_facts(p, m);
      if (message_header_plausible(m)) {
        d.umsgid = (m.attr & kAttrUmsgidValid) != 0 ? m.umsgid : 0;
        d.subject = printable_subject(m.subj);
      }
    }
    d.last_umsgid = d.umsgid;
    drop(d);
  }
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
  std::uint32_t highest = 0;
  Claims claims = judge_claims(highest);
  std::uint32_t fresh = std::max(highest, header_trusted_ && old_.uid > 0 ? old_.uid - 1 : 0);
  renumber(claims, fresh);
}

// What becomes of each kept message's UMSGID; `highest` gets the highest
// one claimed.
Planner::Claims Planner::judge_claims(std::uint32_t& highest) const {
  const std::vector<KeptMessage>& kept = plan_.kept;
  Claims claims{std::vector<bool>(kept.size(), false), std::vector<bool>(kept.size(), false)};
  std::vector<std::uint32_t> claimants;
  for (std::uint32_t i = 0; i < kept.size(); ++i) {
    if ((kept[i].flags & (kKeptHeaderId | kKeptIndexId)) != 0) {
      claimants.push_back(i);
      highest = std::max(highest, kept[i].umsgid);
    } else {
      claims.fresh[i] = true;
    }
  }
  // By UMSGID, and among the claimants of one the winner first.
  auto rank = [](const KeptMessage& k) {
    return std::make_tuple((k.flags & kKeptWasUpdate) == 0, (k.flags & kKeptOnOldChain) != 0,
                           (k.flags & kKeptIndexed) != 0, old_at(k));
  };
  std::sort(claimants.begin(), claimants.end(), [&](std::uint32_t a, std::uint32_t b) {
    const KeptMessage& x = kept[a];
    const KeptMessage& y = kept[b];
    return x.umsgid != y.umsgid ? x.umsgid < y.umsgid : rank(x) > rank(y);
  });
  for (std::size_t i = 0, winner = 0; i < claimants.size(); ++i) {
    const KeptMessage& k = kept[claimants[i]];
    if (i == 0 || k.umsgid != kept[claimants[winner]].umsgid) {
      winner = i;
      continue;
    }
    bool replaced =
        (k.flags & kKeptWasUpdate) != 0 && (kept[claimants[winner]].flags & kKeptWasUpdate) == 0;
    // The replace finished: its old text goes.
    (replaced ? claims.replaced : claims.fresh)[claimants[i]] = true;
  }
  return claims;
}

// Gives the fresh UMSGIDs above `fresh`, and drops the replaced messages
// and those no UMSGID is left for.
void Planner::renumber(const Claims& claims, std::uint32_t fresh) {
  std::size_t out = 0;  // the kept are moved down in place: no second copy of them
  for (std::size_t i = 0; i < plan_.kept.size(); ++i) {
    KeptMessage k = plan_.kept[i];
    bool replaced = claims.replaced[i];
    bool needs_fresh = claims.fresh[i];
    if (replaced || (needs_fresh && fresh >= kNoUmsgid - 1)) {
      // Listed each on its own: their subjects are read once the walk is done.
      ++plan_.dropped_count;
      if (plan_.dropped.size() < keep_dropped_) {
        plan_.dropped.push_back({old_at(k), k.umsgid, "", false,
                                 replaced ? DropCause::kReplaced : DropCause::kNoUmsgidLeft, 1,
                                 k.umsgid});
      }
      continue;
    }
    if (needs_fresh) {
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
