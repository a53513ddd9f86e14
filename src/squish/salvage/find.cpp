// Finding frames: the old index's records as hints of where messages are
// and which UMSGIDs they had, and the walk over the old data file from frame
// to frame, or from signature to signature where a frame's length lies.
#include "squish/salvage/planner.h"

namespace areareap::squish::salvage {

SalvageError Planner::read_hints() {
  std::uint64_t size = 0;
  if (int error = input_.index->size(size); error != 0) {
    return fail(BaseFile::kIndex, error);
  }
  plan_.had_index = true;
  // No more hints than messages could fit in the data file.
  std::uint64_t most = size_ / kFramePrefix + 1;
  std::uint64_t records = size / kIndexRecordSize;
  BlockReader index(*input_.index, size, input_.block);
  hints_.reserve(static_cast<std::size_t>(std::min(records, most)));
  for (std::uint64_t k = 0; k < records; ++k) {
    const std::uint8_t* p = index.span(k * kIndexRecordSize, kIndexRecordSize);
    if (p == nullptr) {
      return fail(BaseFile::kIndex, index.error());
    }
    IndexRecord r = decode_index_record(p);
    if (r.ofs == 0 || !valid_umsgid(r.umsgid)) {
      continue;  // a blank record, or one of a message under way
    }
    ++plan_.indexed;
    if (r.ofs + std::uint64_t{kFrameHeaderSize} > size_) {
      // The data file ends before this message's frame header does.
      ++past_end_count_;
      add_dropped(past_end_, keep_dropped_,
                  {r.ofs, r.umsgid, "", true, DropCause::kDataEnds, 1, r.umsgid});
    } else if (r.ofs >= kBaseHeaderSize && hints_.size() < most) {
      hints_.push_back({r.ofs, r.umsgid});
    }
  }
  std::sort(hints_.begin(), hints_.end(),
            [](const Hint& a, const Hint& b) { return a.offset < b.offset; });
  return {};
}

const Hint* Planner::hint_at(std::uint64_t offset) const {
  if (!linkable(offset)) {
    return nullptr;
  }
  auto found = std::lower_bound(hints_.begin(), hints_.end(), offset,
                                [](const Hint& h, std::uint32_t o) { return h.offset < o; });
  return found != hints_.end() && found->offset == offset ? &*found : nullptr;
}

// Goes past the free frames of no length from `from` on that no old index
// record points into: reclaimed space with no bytes to look through, as
// consider() passes them (a base whose messages were mostly deleted is
// mostly these). Returns where the walk goes on.
std::uint64_t Planner::pass_empty_free_frames(BlockReader& data, std::uint64_t from) {
  while (from + kFrameHeaderSize <= size_ &&
         (next_hint_ == hints_.size() || hints_[next_hint_].offset >= from + kFrameHeaderSize)) {
    const std::uint8_t* p = data.span(from, kFrameHeaderSize);
    if (p == nullptr) {
      break;  // the walk reads it again, and tells
    }
    FrameHeader frame = decode_frame_header(p);
    if (frame.id != kFrameSignature || frame.frame_type != kFrameFree || frame.frame_length != 0 ||
        frame.msg_length != 0) {
      break;
    }
    ++plan_.frames_met;
    ++plan_.free_frames;
    last_met_ = {from, frame.next_frame, false};
    from += kFrameHeaderSize;
  }
  return from;
}

SalvageError Planner::walk(BlockReader& data) {
  std::uint64_t from = kBaseHeaderSize;
  while (from + kFrameHeaderSize <= size_) {
    pass_hints_before(from);
    // (Free frames of no length are looked for where one may begin: not
    // right after a message kept.)
    if (!last_met_.message) {
      from = pass_empty_free_frames(data, from);
    }
    if (from + kFrameHeaderSize > size_) {
      break;
    }
    // Up to the next frame the old index points at, which is looked at
    // even when its signature is gone.
    const Hint* hint = next_hint_ < hints_.size() ? &hints_[next_hint_] : nullptr;
    std::uint64_t limit = hint != nullptr
                              ? std::min<std::uint64_t>(hint->offset + sizeof(std::uint32_t), size_)
                              : size_;
    std::uint64_t at = data.find_signature(from, limit);
    if (data.error() != 0) {
      return fail(BaseFile::kData, data.error());
    }
    // Where the message met last leads, when no signature comes first: a
    // frame whose signature or whole header is damaged is looked at there.
    std::uint64_t expected = last_met_.message ? last_met_.next : 0;
    bool mended = false;
    const Hint* damaged_hint = nullptr;
    if (expected >= from && (at == 0 || expected < at) &&
        (hint == nullptr || expected < hint->offset)) {
      at = expected;
      mended = true;
    } else if (at == 0 && hint != nullptr) {
      at = hint->offset;
      mended = true;
      damaged_hint = hint;
    } else if (at == 0) {
      break;
    }
    if (at + kFrameHeaderSize > size_) {
      break;  // too near the end to be a frame
    }
    FrameFacts facts;
    if (!read_frame(data, at, size_, facts)) {
      return fail(BaseFile::kData, data.error());
    }
    if (mended && !mendable(data, at, facts, damaged_hint)) {
      std::uint64_t resume = at + 1;  // the hint is passed by, unmet
      if (data.error() == 0 && rebuild(data, at, damaged_hint, 0, resume) &&
          damaged_hint != nullptr) {
        ++next_hint_;  // its frame header is made anew
      }
      if (data.error() != 0) {
        return fail(BaseFile::kData, data.error());
      }
      from = resume;
      continue;
    }
    // A frame whose header is damaged lies between the frame met last and
    // this one when this one, proven more than by its back link (a quoted
    // frame's back link says nothing), links back to it (with no old index
    // to say so): mended, or made anew when the frame met last leads to it
    // too.
    if (std::uint32_t gap = facts.frame.prev_frame;
        !mended && message_frame(facts.frame) && gap >= from &&
        gap + std::uint64_t{kFramePrefix} <= at && hint_at(gap) == nullptr &&
        proof_besides_back_link(data, at, facts.frame) >= kClaimPoints) {
      FrameFacts gap_facts;
      if (!read_frame(data, gap, size_, gap_facts)) {
        return fail(BaseFile::kData, data.error());
      }
      if (mendable(data, gap, gap_facts, nullptr)) {
        at = gap;
        facts = gap_facts;
        mended = true;
      } else if (std::uint64_t resume = 0;
                 rebuild(data, gap, nullptr, at, resume) && !read_frame(data, at, size_, facts)) {
        return fail(BaseFile::kData, data.error());
      }
    }
    if (!mended && at < unproven_until_ && hint_at(at) == nullptr &&
        proof(data, at, facts.frame, 0, 0) < kBackPoints + kTilePoints) {
      from = at + 1;  // text of the frame whose header is gone
      continue;
    }
    pass_hints_before(at);
    // The hints are in the order of offsets, as the walk goes: the first
    // one not passed is the one for this frame, if any is.
    const Hint* met = nullptr;
    if (next_hint_ < hints_.size() && hints_[next_hint_].offset == at) {
      met = &hints_[next_hint_++];
    }
    std::uint64_t resume = at + 1;
    ++plan_.frames_met;
    consider(data, at, facts, met, mended, resume);
    // Only a frame kept as a message is a witness that the frame its next
    // link names is one too.
    bool kept = !plan_.kept.empty() && old_at(plan_.kept.back()) == at;
    last_met_ = {at, facts.frame.next_frame, kept && message_frame(facts.frame)};
    if (std::uint32_t back = facts.frame.prev_frame; kept && back != 0) {
      std::size_t n = plan_.kept.size();
      if (n < 2 || old_at(plan_.kept[n - 2]) != back) {
        unkept_links_.push_back(back);  // judged once the walk is done
      }
    }
    from = resume;
  }
  // A read that failed anywhere (the search inside a message included)
  // leaves no plan.
  if (data.error() != 0) {
    return fail(BaseFile::kData, data.error());
  }
  pass_hints_before(kMaxDataSize + 1);
  return {};
}

}  // namespace areareap::squish::salvage
