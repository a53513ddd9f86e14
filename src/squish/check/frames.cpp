// The walk over the frames in the order of the file: each frame's own
// fields, the free frames left out of the table and their chain learned as
// they are met, what the later passes keep of each frame, and the bytes
// past the end of the frames.
#include "squish/check/passes.h"

namespace areareap::squish::check {
namespace {

// What a frame's own header holds against it, a bit for each rule the walk
// finds there. A free frame with none of them is one the fast pass may go
// past: a rule added here is kept by both.
enum HeaderFault : std::uint8_t {
  kFaultSignature = 1,  // no frame signature
  kFaultType = 2,       // no frame type
  kFaultUpdate = 4,     // an unfinished update
  kFaultReserved = 8,   // the reserved word is not 0
  kFaultTooLong = 16,   // the message is longer than its frame
  kFaultControl = 32,   // the control information is longer than the message
  kFaultPastEnd = 64,   // the frame ends past the end of the frames
};

// (Inlined: it is asked of every free frame the fast pass goes past.)
[[gnu::always_inline]] inline std::uint8_t header_faults(const FrameHeader& frame, std::uint64_t at,
                                                         std::uint64_t end) {
  // (Tests in a row, each a branch the processor guesses right: most frames
  // have no fault at all.)
  std::uint8_t faults = 0;
  if (frame.id != kFrameSignature) {
    faults |= kFaultSignature;
  }
  if (!known_frame_type(frame.frame_type)) {
    faults |= kFaultType;
  } else if (frame.frame_type == kFrameUpdate) {
    faults |= kFaultUpdate;
  }
  if (frame.rsvd != 0) {
    faults |= kFaultReserved;
  }
  if (frame.msg_length > frame.frame_length) {
    faults |= kFaultTooLong;
  }
  if (holds_message(frame.frame_type) &&
      std::uint64_t{kMessageHeaderSize} + frame.clen > frame.msg_length) {
    faults |= kFaultControl;
  }
  if (at + kFrameHeaderSize + frame.frame_length > end) {
    faults |= kFaultPastEnd;
  }
  return faults;
}

}  // namespace

// Whether the free frame at `at` is left out of the table: its links are
// what a clean free chain can have. The first free frame whose links are not
// ends the leaving out; when some were left out already, the pass gives way.
bool Checker::left_out(const FrameFacts& facts, std::uint32_t at) {
  if (!leave_out_free_ || facts.frame.frame_type != kFrameFree) {
    return false;
  }
  if (!free_chain_.add(at, facts.frame.prev_frame, facts.frame.next_frame)) {
    leave_out_free_ = false;
    gave_way_ = free_chain_.count() != 0;
    return false;
  }
  return true;
}

// Goes past the free frames from `at` on that the walk would leave out
// with no finding, straight from the read buffer: a base whose messages
// were mostly deleted is mostly these. Returns where the walk goes on.
std::uint64_t Checker::pass_free_frames(BlockReader& data, std::uint64_t at) {
  while (leave_out_free_ && at + kFrameHeaderSize <= end_) {
    const std::uint8_t* p = data.span(at, kFrameHeaderSize);
    if (p == nullptr) {
      break;  // the walk reads it again, and tells
    }
    FrameHeader frame = decode_frame_header(p);
    if (frame.frame_type != kFrameFree || header_faults(frame, at, end_) != 0 ||
        !free_chain_.add(static_cast<std::uint32_t>(at), frame.prev_frame, frame.next_frame)) {
      break;
    }
    at += kFrameHeaderSize + std::uint64_t{frame.frame_length};
  }
  return at;
}

void Checker::note_frame(const FrameFacts& facts, std::uint32_t at) {
  const FrameHeader& frame = facts.frame;
  FrameInfo info{at, frame.next_frame, frame.prev_frame, 0, 0, frame.frame_type, 0};
  if (holds_message(frame.frame_type) && facts.has_message &&
      frame.msg_length >= kMessageHeaderSize) {
    const MessageFacts& m = facts.message;
    const std::uint8_t* to_end = m.to.data() + m.to.size();
    const std::uint8_t* nul = std::find(m.to.data(), to_end, 0);
    info.flags |= kHasMessage;
    info.flags |= (m.attr & kAttrRead) != 0 ? kRead : 0;
    info.flags |= (m.attr & kAttrUmsgidValid) != 0 ? kUmsgidValid : 0;
    info.flags |=
        std::any_of(m.to.data(), nul, [](std::uint8_t c) { return c >= 0x80; }) ? kEightBitName : 0;
    info.umsgid = m.umsgid;
    info.hash = name_hash(m.to.data(), m.to.size());
    if (nul == to_end) {
      // The reference writer hashes on into the subject that follows.
      info.flags |= kUnterminated;
      std::uint8_t joined[kNameFieldSize + kSubjectFieldSize];
      std::copy(m.to.begin(), m.to.end(), joined);
      std::copy(m.subj.begin(), m.subj.end(), joined + kNameFieldSize);
      joined_hashes_.push_back({at, name_hash(joined, sizeof(joined))});
      add(Rule::kToUnterminated, at);
    }
  }
  frames_.push_back(info);
}

// Bytes past the end of the frames. An interrupted append leaves at most one
// frame there. Two or more - met by the walk from the end of the frames, or
// found by their signatures with headers the salvage would keep, so that
// one frame's lying length cannot hide the rest - are messages that a
// damaged end of frames cut off, and the next append would overwrite them.
// A message there whose next link names a place past its own bytes where no
// frame header stands leads to a frame whose header is gone (the salvage
// makes it anew): one more.
bool Checker::check_tail(BlockReader& data) {
  if (header_.end_frame < kBaseHeaderSize || header_.end_frame >= data_size_) {
    return true;
  }
  std::uint64_t walked = 0;    // whole frames the walk met
  std::uint64_t messages = 0;  // frames the salvage would keep as messages
  std::uint64_t walk_next = header_.end_frame;
  bool walking = true;
  FrameFacts facts;
  for (std::uint64_t at = data.find_signature(header_.end_frame, data_size_); at != 0;) {
    if (!read_frame(data, at, data_size_, facts)) {
      break;
    }
    std::uint64_t resume = at + 1;
    // The walk goes from frame to frame; a signature before the next one is
    // inside a frame, and none there ends the walk.
    walking = walking && at <= walk_next;
    if (walking && at == walk_next) {
      walk_next = at + kFrameHeaderSize + facts.frame.frame_length;
      walking = walk_next <= data_size_;
      walked += walking ? 1 : 0;
    }
    if (plausible_message(facts, at, data_size_)) {
      ++messages;
      // A signature inside the message is text.
      resume = std::min(at + kFrameHeaderSize + facts.frame.msg_length, data_size_);
      std::uint64_t next = facts.frame.next_frame;
      if (next >= resume && next + kFramePrefix <= data_size_ &&
          data.find_signature(next, next + sizeof(std::uint32_t)) != next) {
        ++messages;
      }
      if (walking) {
        resume = std::min(resume, walk_next);
      }
    }
    at = resume + kFrameHeaderSize <= data_size_ ? data.find_signature(resume, data_size_) : 0;
  }
  if (data.error() != 0) {
    return fail(BaseFile::kData, data.error());
  }
  if (std::max(walked, messages) >= 2) {
    add(Rule::kTailFrames, 0, data_size_, std::max(walked, messages), header_.end_frame);
  } else {
    add(Rule::kTail, 0, data_size_, header_.end_frame);
  }
  return true;
}

bool Checker::walk_frames(BlockReader& data) {
  if (header_.sz_sqhdr != kFrameHeaderSize) {
    return true;  // frames of another size are beyond this checker
  }
  std::uint64_t at = kBaseHeaderSize;
  FrameFacts facts;
  // The pass over free frames is tried where one may begin: at the first
  // frame and after a free one. (After a message its first look would only
  // decode the next frame's header once more.)
  bool free_may_follow = true;
  while (at < end_ && !stop_) {
    if (free_may_follow) {
      at = pass_free_frames(data, at);
      if (at >= end_) {
        break;
      }
    }
    bool read = read_frame(data, at, end_, facts);
    if (!read && data.error() != 0) {
      return fail(BaseFile::kData, data.error());
    }
    const FrameHeader& frame = facts.frame;
    std::uint8_t faults =
        read ? header_faults(frame, at, end_) : static_cast<std::uint8_t>(kFaultSignature);
    if ((faults & kFaultSignature) != 0) {
      std::uint64_t next = data.find_signature(at + 1, end_);
      if (data.error() != 0) {
        return fail(BaseFile::kData, data.error());
      }
      add(Rule::kNoSignature, static_cast<std::uint32_t>(at),
          static_cast<std::uint32_t>((next != 0 ? next : end_) - at));
      if (next == 0) {
        break;
      }
      at = next;
      free_may_follow = true;
      continue;
    }
    auto offset = static_cast<std::uint32_t>(at);
    free_may_follow = frame.frame_type == kFrameFree;
    if ((faults & kFaultType) != 0) {
      add(Rule::kUnknownType, offset, frame.frame_type);
    } else if ((faults & kFaultUpdate) != 0) {
      add(Rule::kUpdateFrame, offset);
    }
    if ((faults & kFaultReserved) != 0) {
      add(Rule::kFrameReserved, offset, frame.rsvd);
    }
    if ((faults & kFaultTooLong) != 0) {
      add(Rule::kMessageTooLong, offset, frame.msg_length, frame.frame_length);
    }
    if ((faults & kFaultControl) != 0) {
      add(Rule::kControlTooLong, offset, frame.clen, frame.msg_length);
    }
    if (!left_out(facts, offset)) {
      if (gave_way_) {
        return true;
      }
      note_frame(facts, offset);
    }

    std::uint64_t next = at + kFrameHeaderSize + frame.frame_length;
    if ((faults & kFaultPastEnd) != 0) {
      add(Rule::kFramePastEnd, offset, frame.frame_length, static_cast<std::uint32_t>(end_));
      next = data.find_signature(at + kFrameHeaderSize, end_);
      if (data.error() != 0) {
        return fail(BaseFile::kData, data.error());
      }
      if (next == 0) {
        break;
      }
    }
    at = next;
  }
  return true;
}

}  // namespace areareap::squish::check
