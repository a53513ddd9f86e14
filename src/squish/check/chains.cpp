// The two chains, followed from the header's first frame: each frame's type
// and back link, the index record of the same number against the message
// chain's frame, and the frames on neither chain.
#include "squish/check/passes.h"

namespace areareap::squish::check {

// The frame at this offset, or null. Chains mostly run in the order of the
// file, so the frame after the one found last is tried first; and a chain
// that went back for a reused frame mostly comes back to where it left the
// order of the file, so that place is tried next.
FrameInfo* Checker::frame_at(std::uint32_t offset) {
  auto at_guess = [&](std::size_t guess) {
    return guess < frames_.size() && frames_[guess].offset == offset;
  };
  if (at_guess(next_guess_) || at_guess(resume_guess_)) {
    std::size_t found = at_guess(next_guess_) ? next_guess_ : resume_guess_;
    next_guess_ = found + 1;
    return &frames_[found];
  }
  std::size_t found = frames_.find(offset);
  if (found == frames_.size()) {
    return nullptr;
  }
  resume_guess_ = next_guess_;
  next_guess_ = found + 1;
  return &frames_[found];
}

std::uint32_t Checker::joined_hash(std::uint32_t offset) const {
  auto found = std::lower_bound(joined_hashes_.begin(), joined_hashes_.end(), offset,
                                [](const JoinedHash& j, std::uint32_t o) { return j.offset < o; });
  return found != joined_hashes_.end() && found->offset == offset ? found->hash : kBlankHash;
}

void Checker::check_record(const IndexRecord& record, std::uint32_t k, const FrameInfo* frame) {
  if (frame != nullptr && record.ofs != frame->offset) {
    add(Rule::kRecordOffset, k, record.ofs, k + 1, frame->offset);
  }
  if (!valid_umsgid(record.umsgid)) {
    add(Rule::kRecordUmsgidInvalid, k, record.umsgid);
  } else {
    if (k > 0 && record.umsgid <= last_umsgid_) {
      add(Rule::kRecordUmsgidOrder, k, record.umsgid, last_umsgid_);
    }
    if (record.umsgid >= header_.uid) {
      add(Rule::kRecordUmsgidHigh, k, record.umsgid, header_.uid);
    }
  }
  last_umsgid_ = record.umsgid;
  if (frame == nullptr || (frame->flags & kHasMessage) == 0) {
    return;
  }
  if ((frame->flags & kUmsgidValid) != 0 && frame->umsgid != record.umsgid) {
    add(Rule::kRecordUmsgidMismatch, k, record.umsgid, frame->umsgid);
  }
  std::uint32_t read_bit = (frame->flags & kRead) != 0 ? 1 : 0;
  std::uint32_t expected = frame->hash | (read_bit != 0 ? kHashReadBit : 0);
  std::uint32_t stored = record.hash & kHashMask;
  if (stored != frame->hash &&
      ((frame->flags & kUnterminated) == 0 || stored != joined_hash(frame->offset))) {
    add((frame->flags & kEightBitName) != 0 ? Rule::kRecordHash8Bit : Rule::kRecordHash, k,
        record.hash, expected);
  }
  if ((record.hash >> 31) != read_bit) {
    add(Rule::kRecordReadBit, k, record.hash >> 31, read_bit);
  }
}

// Follows a chain from the header's first frame, checking each frame's
// type and back link, and for the message chain the index record of the
// same number, as it goes; `count` is the frames it met. False when the
// index could not be read.
bool Checker::walk_chain(const Chain& chain, std::uint64_t& count) {
  count = 0;
  std::uint32_t prev = 0;
  bool broken = false;
  for (std::uint32_t at = chain.first; at != 0 && !stop_;) {
    FrameInfo* frame = frame_at(at);
    if (frame == nullptr && gives_way_at_missing_frame()) {
      return true;
    }
    if (frame == nullptr) {
      add(prev == 0 ? chain.first_not_frame : Rule::kNextNotFrame, prev, at);
      broken = true;
      break;
    }
    if ((frame->flags & chain.on) != 0) {
      add(chain.loop, at);
      broken = true;
      break;
    }
    frame->flags |= chain.on;
    if (chain.on == kOnFreeChain && (frame->flags & kOnMessageChain) != 0) {
      add(Rule::kOnBothChains, at);
    } else if (frame->type != chain.type) {
      add(chain.wrong_type, at, frame->type);
    }
    if (frame->prev != prev) {
      add(Rule::kPrevMismatch, at, frame->prev, prev);
    }
    if (chain.on == kOnMessageChain && index_ && count < header_.num_msg &&
        count < index_records_ && !check_record_at(static_cast<std::uint32_t>(count), frame)) {
      return false;
    }
    ++count;
    prev = at;
    at = frame->next;
  }
  if (chain.last != 0 && frame_at(chain.last) == nullptr) {
    if (gives_way_at_missing_frame()) {
      return true;
    }
    add(chain.last_not_frame, 0, chain.last);
  } else if (!broken && prev != chain.last) {
    add(chain.ends_elsewhere, 0, prev, chain.last);
  }
  return true;
}

// The index record of this number, against the frame the message chain
// reached at the same place (or none). False when the index could not be
// read.
bool Checker::check_record_at(std::uint32_t k, const FrameInfo* frame) {
  // cppcheck-suppress redundantInitialization
  const std::uint8_t* p = index_->span(std::uint64_t{k} * kIndexRecordSize, kIndexRecordSize);
  if (p == nullptr) {
    return fail(BaseFile::kIndex, index_->error());
  }
  check_record(decode_index_record(p), k, frame);
  return true;
}

bool Checker::walk_message_chain() {
  const Chain chain{header_.begin_frame,
                    header_.last_frame,
                    kOnMessageChain,
                    kFrameNormal,
                    Rule::kBeginNotFrame,
                    Rule::kMessageLoop,
                    Rule::kWrongTypeOnMessageChain,
                    Rule::kLastNotFrame,
                    Rule::kMessageChainEnd};
  std::uint64_t count = 0;
  if (!walk_chain(chain, count)) {
    return false;
  }
  if (gave_way_) {
    return true;
  }
  report_.messages = count;
  if (count != header_.num_msg) {
    add(Rule::kMessageChainCount, 0, count, header_.num_msg);
  }
  // Records the chain did not reach are still judged on their own.
  if (index_) {
    std::uint64_t records = std::min<std::uint64_t>(header_.num_msg, index_records_);
    for (std::uint64_t k = count; k < records; ++k) {
      if (!check_record_at(static_cast<std::uint32_t>(k), nullptr)) {
        return false;
      }
    }
  }
  return true;
}

void Checker::walk_free_chain() {
  const Chain chain{header_.free_frame,
                    header_.last_free_frame,
                    kOnFreeChain,
                    kFrameFree,
                    Rule::kFreeNotFrame,
                    Rule::kFreeLoop,
                    Rule::kWrongTypeOnFreeChain,
                    Rule::kLastFreeNotFrame,
                    Rule::kFreeChainEnd};
  std::uint64_t count = 0;
  walk_chain(chain, count);  // reads no file: it cannot fail
  report_.free_frames = count;
}

// Frames on neither chain: lost to readers, and to writers.
void Checker::report_leaked() {
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    const FrameInfo& frame = frames_[i];
    if ((frame.flags & (kOnMessageChain | kOnFreeChain)) == 0) {
      add(Rule::kLeaked, frame.offset, frame.type);
    }
  }
}

}  // namespace areareap::squish::check
