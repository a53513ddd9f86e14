// Judging a frame the walk met: whether something besides its own looks
// vouches for it, whether its header can be mended or made anew, and what
// of it is kept.
#include "squish/salvage_planner.h"

namespace areareap::squish::salvage {

namespace {

// Whether a message's own header holds a UMSGID: its attribute says so, and
// the number is one a UMSGID may be.
bool holds_umsgid(const MessageFacts& m) {
  return (m.attr & kAttrUmsgidValid) != 0 && valid_umsgid(m.umsgid);
}

// The offset of the first NUL in [from, to), or `to` when there is none.
std::uint64_t first_nul(BlockReader& data, std::uint64_t from, std::uint64_t to) {
  while (from < to) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(BlockReader::kMaxSpan, to - from));
    const std::uint8_t* p = data.span(from, n);
    if (p == nullptr) {
      return to;
    }
    if (const void* nul = std::memchr(p, 0, n); nul != nullptr) {
      return from + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(nul) - p);
    }
    from += n;
  }
  return to;
}

}  // namespace

// Whether something besides its own looks vouches for a frame at `s` found
// inside the bytes the frame at `at` claims: strongly when the old index or
// the old header's chain ends point at it or the frame at `at` links to it;
// weakly when it links back to a frame start the walk met before.
Planner::Vouch Planner::vouched(std::uint64_t s, const FrameHeader& inner, std::uint64_t at,
                                const FrameHeader& frame) const {
  if (!linkable(s)) {
    return Vouch::kNone;  // no link or index record reaches it
  }
  if (hint_at(s) != nullptr || frame.next_frame == s ||
      (header_trusted_ && (old_.begin_frame == s || old_.last_frame == s))) {
    return Vouch::kStrong;
  }
  std::uint32_t back = inner.prev_frame;
  if (back == 0) {
    return Vouch::kNone;
  }
  if (back == at || std::binary_search(dropped_starts_.begin(), dropped_starts_.end(), back)) {
    return Vouch::kWeak;
  }
  return kept_at(back) != nullptr ? Vouch::kWeak : Vouch::kNone;
}

const KeptMessage* Planner::kept_at(std::uint64_t offset) const {
  auto found =
      std::lower_bound(plan_.kept.begin(), plan_.kept.end(), offset,
                       [](const KeptMessage& k, std::uint64_t o) { return old_at(k) < o; });
  return found != plan_.kept.end() && old_at(*found) == offset ? &*found : nullptr;
}

// Whether a frame's length lands where the frames go on: on a signature,
// at the end of the frames or at the end of the file.
bool Planner::tiles(BlockReader& data, std::uint64_t end) const {
  if (end == size_ || (header_trusted_ && end == old_.end_frame)) {
    return true;
  }
  const std::uint8_t* p = end + sizeof(std::uint32_t) <= size_ ? data.span(end, 4) : nullptr;
  return p != nullptr && get_u32(p) == kFrameSignature;
}

// The first frame start in [from, to) that something vouches for (above). A frame whose lengths
// claim such a frame's bytes lies about them, and never wins over it. A frame whose length
// lands where the frames go on is believed over a frame in its bytes that only links back: a
// message may quote a base's bytes. 0 when there is none (or a read failed, which the walk
// then meets).
std::uint64_t Planner::vouched_within(BlockReader& data, std::uint64_t at, const FrameHeader& frame,
                                      std::uint64_t from, std::uint64_t to) {
  // (cppcheck 2.10 takes the names below for ones of another function.)
  // cppcheck-suppress redundantAssignment
  const std::uint64_t end = at + std::uint64_t{kFrameHeaderSize} + frame.frame_length;
  // A frame that starts inside the claimed bytes counts, wherever it ends:
  // its signature may reach past them.
  to = std::min(to + sizeof(std::uint32_t) - 1, size_);
  std::uint64_t weak = 0;
  for (std::uint64_t s = data.find_signature(from, to); s != 0 && s + kFrameHeaderSize <= size_;
       s = data.find_signature(s + 1, to)) {
    const std::uint8_t* head = data.span(s, kFrameHeaderSize);
    if (head == nullptr) {
      return 0;
    }
    FrameHeader inner = decode_frame_header(head);
    Vouch vouch = known_frame_type(inner.frame_type) ? vouched(s, inner, at, frame) : Vouch::kNone;
    if (vouch == Vouch::kStrong) {
      return weak != 0 && !tiles(data, end) ? weak : s;
    }
    if (vouch == Vouch::kWeak && weak == 0) {
      weak = s;
    }
  }
  return weak != 0 && !tiles(data, end) ? weak : 0;
}

// A frame the old index points at, whose signature is damaged, is a
// message all the same when its lengths fit between its neighbours and
// their links agree with it: the frame met before leads to it and it back,
// and it leads to the frame after and that one back (or the old header
// names it as an end of the chain).
bool Planner::mendable(BlockReader& data, std::uint64_t at, const FrameHeader& frame) {
  if (!holds_message(frame.frame_type) || !lengths_fit(frame, at, size_)) {
    return false;
  }
  bool first = header_trusted_ && old_.begin_frame == at;
  bool last = header_trusted_ && old_.last_frame == at;
  bool prev_agrees =
      frame.prev_frame == 0 ? first : frame.prev_frame == last_met_.offset && last_met_.next == at;
  if (!prev_agrees) {
    return false;
  }
  std::uint64_t next = data.find_signature(at + std::uint64_t{1}, size_);
  std::uint64_t limit = next != 0 ? next : size_;
  if (at + std::uint64_t{kFrameHeaderSize} + frame.frame_length > limit) {
    return false;
  }
  if (frame.next_frame == 0) {
    return last;
  }
  if (next == 0 || frame.next_frame != next || next + kFrameHeaderSize > size_) {
    return false;
  }
  const std::uint8_t* head = data.span(next, kFrameHeaderSize);
  return head != nullptr && decode_frame_header(head).prev_frame == at;
}

// Whether the frame before the one at `at` leads to it: the old header's
// chain starts there, the frame the walk met last links to it, or the kept
// message its own back link names links forward to it.
bool Planner::led_to(std::uint64_t at, std::uint32_t prev) const {
  if (!linkable(at)) {
    return false;
  }
  if ((header_trusted_ && old_.begin_frame == at && prev == 0) ||
      (last_met_.message && last_met_.next == at)) {
    return true;
  }
  const KeptMessage* before = prev != 0 && prev < at ? kept_at(prev) : nullptr;
  return before != nullptr && before->old_next == at;
}

// Whether the frame after the one at `at` links back to it: the frame its
// next link names does, or the old header ends the chain there.
bool Planner::links_back(BlockReader& data, std::uint64_t at, std::uint32_t next) const {
  if (next == 0) {
    return header_trusted_ && old_.last_frame == at;
  }
  if (next <= at || next + std::uint64_t{kFrameHeaderSize} > size_) {
    return false;
  }
  const std::uint8_t* head = data.span(next, kFrameHeaderSize);
  if (head == nullptr) {
    return false;  // a failed read is met by the walk
  }
  FrameHeader after = decode_frame_header(head);
  return after.id == kFrameSignature && message_frame(after) && after.prev_frame == at;
}

// A frame whose own header is damaged - a type that is no frame type, or a
// frame length below the message's - is a message all the same when it is
// vouched for (the old index points at it and the frame before leads to it,
// or both neighbours' links point at it) and its message header passes the
// tests. `judged` is then the frame as it is kept: type 0, a frame length
// that holds the message. A frame length is raised only where the bytes in
// use hold no frame vouched for and end within the file.
bool Planner::judge_damaged(BlockReader& data, std::uint64_t at, const FrameFacts& facts,
                            const Hint* hint, FrameHeader& judged) {
  const FrameHeader& frame = facts.frame;
  bool bad_type = !known_frame_type(frame.frame_type);
  bool short_frame = frame.msg_length > frame.frame_length;
  judged = frame;
  if (bad_type) {
    judged.frame_type = kFrameNormal;
  }
  judged.frame_length = std::max(frame.frame_length, frame.msg_length);
  if ((!bad_type && !short_frame) || !facts.has_message || judged.frame_type == kFrameFree) {
    return false;
  }
  FrameFacts seen = facts;
  seen.frame = judged;
  if (!looks_like_message(seen) || !lengths_fit(judged, at, size_) ||
      !led_to(at, frame.prev_frame) ||
      (hint == nullptr && !links_back(data, at, frame.next_frame))) {
    return false;
  }
  if (!short_frame) {
    return true;
  }
  // (cppcheck 2.10 takes the names below for ones of another function.)
  // cppcheck-suppress redundantInitialization
  std::uint64_t in_use_end = at + std::uint64_t{kFrameHeaderSize} + frame.msg_length;
  // cppcheck-suppress redundantInitialization
  std::uint64_t control_end = at + std::uint64_t{kFramePrefix} + frame.clen;
  return in_use_end <= size_ && vouched_within(data, at, judged, control_end, in_use_end) == 0 &&
         data.error() == 0;
}

// Where a frame whose header is gone ends: at the first frame after its
// message header that links back to it or that the old index points at,
// else at the next frame the old index points at, the old end of the frames
// or the end of the file, whichever comes first.
std::uint64_t Planner::rebuilt_end(BlockReader& data, std::uint64_t at, bool& frame_there) {
  frame_there = false;
  std::uint64_t bound = size_;
  if (header_trusted_ && old_.end_frame > at + kFramePrefix) {
    bound = std::min<std::uint64_t>(bound, old_.end_frame);
  }
  auto later = std::upper_bound(hints_.begin(), hints_.end(), at,
                                [](std::uint64_t o, const Hint& h) { return o < h.offset; });
  if (later != hints_.end()) {
    bound = std::min<std::uint64_t>(bound, later->offset);
  }
  // (A frame at the bound itself counts.)
  std::uint64_t limit = std::min<std::uint64_t>(bound + sizeof(std::uint32_t), size_);
  for (std::uint64_t s = data.find_signature(at + kFramePrefix, limit);
       s != 0 && s + kFrameHeaderSize <= size_; s = data.find_signature(s + 1, limit)) {
    const std::uint8_t* head = data.span(s, kFrameHeaderSize);
    if (head == nullptr) {
      break;
    }
    FrameHeader after = decode_frame_header(head);
    if (after.prev_frame == at || hint_at(s) != nullptr) {
      frame_there = true;
      return s;
    }
  }
  return bound;
}

// A vouched frame whose 28-byte frame header is wholly gone, with a message
// header after it that passes the tests (and carries the old index's UMSGID
// where the index gives one and the header holds one), is kept with its
// header made anew: up to `next` (0: found here). Control information and
// text cannot be told apart, so all that follows the message header up to
// the first NUL is kept as text - unless that NUL ends a run of kludge
// lines with more text after it: a writer that counts the trailing NUL of
// its control information wrote that, and the text runs to the next NUL.
bool Planner::rebuild(BlockReader& data, std::uint64_t at, const Hint* hint, std::uint64_t next,
                      std::uint64_t& resume) {
  if (at + kFramePrefix > size_ || !led_to(at, 0) || (hint == nullptr && next == 0)) {
    return false;
  }
  const std::uint8_t* p = data.span(at, kFramePrefix);
  if (p == nullptr) {
    return false;
  }
  MessageFacts m;
  decode_message_facts(p, m);
  bool id_valid = (m.attr & kAttrUmsgidValid) != 0;
  if (!message_header_plausible(m) || (hint != nullptr && id_valid && m.umsgid != hint->umsgid)) {
    return false;
  }
  bool frame_there = next != 0;
  std::uint64_t end = next != 0 ? next : rebuilt_end(data, at, frame_there);
  std::uint64_t body = at + kFramePrefix;
  if (end < body) {
    return false;  // the next frame begins inside its message header
  }
  std::uint64_t nul = first_nul(data, body, end);
  std::uint32_t clen = 0;
  if (nul + 1 < end) {
    const std::uint8_t* head = data.span(body, 1);
    bool kludges = head != nullptr && *head == kControlStart;
    for (std::uint64_t at_byte = body; kludges && at_byte < nul;) {
      auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(BlockReader::kMaxSpan, nul - at_byte));
      const std::uint8_t* piece = data.span(at_byte, n);
      kludges = piece != nullptr && std::memchr(piece, '\r', n) == nullptr;
      at_byte += n;
    }
    const std::uint8_t* after = kludges ? data.span(nul + 1, 1) : nullptr;
    if (after != nullptr && *after != 0) {
      clen = static_cast<std::uint32_t>(nul + 1 - body);
      nul = first_nul(data, nul + 1, end);
    }
  }
  if (data.error() != 0) {
    return false;
  }
  std::uint64_t in_use_end = std::min(nul + 1, end);
  if (in_use_end - at - kFrameHeaderSize > kMaxDataSize) {
    return false;
  }
  KeptMessage kept{};
  kept.old_offset = static_cast<std::uint32_t>(at);
  kept.length = static_cast<std::uint32_t>(in_use_end - at - kFrameHeaderSize);
  // The frame after it stands for its lost next link.
  kept.old_next = frame_there && linkable(end) ? static_cast<std::uint32_t>(end) : 0;
  kept.hash = index_hash(m.to, m.attr);
  kept.flags = kKeptHeaderRebuilt | (clen != 0 ? kKeptControlFound : 0);
  take_umsgid(kept, id_valid, m.umsgid, hint);
  plan_.kept.push_back(kept);
  plan_.rebuilt.push_back({at, clen});
  ++plan_.frames_met;
  last_met_ = {at, kept.old_next, true};
  resume = in_use_end;
  return true;
}

// A free frame: its old contents are reclaimed space, and what looks like a
// frame in them is no message, unless something vouches for it. Returns
// where the search for the next frame goes on.
std::uint64_t Planner::reclaim(BlockReader& data, std::uint64_t at, const FrameHeader& frame) {
  ++plan_.free_frames;
  std::uint64_t start = at + std::uint64_t{kFrameHeaderSize};
  std::uint64_t end = std::min(start + frame.frame_length, size_);
  std::uint64_t cut = vouched_within(data, at, frame, start, end);
  return cut != 0 ? cut : end;
}

// A frame that reads as a message, `frame` its header as judged: kept,
// cut where its bytes end or where a frame vouched for begins, with what
// was mended said in its flags. Returns where its bytes in use end: a
// signature inside the message is text, not a frame.
std::uint64_t Planner::keep(BlockReader& data, std::uint64_t at, const FrameFacts& facts,
                            const FrameHeader& frame, const Hint* hint, bool mended) {
  const MessageFacts& m = facts.message;
  KeptMessage kept{};
  kept.old_offset = static_cast<std::uint32_t>(at);
  kept.old_offset_high = static_cast<std::uint16_t>(at >> 32);
  kept.length = frame.msg_length;
  kept.old_next = frame.next_frame;
  kept.hash = index_hash(m.to, m.attr);
  // cppcheck-suppress redundantInitialization
  std::uint64_t body = at + std::uint64_t{kFramePrefix};
  // cppcheck-suppress redundantInitialization
  std::uint64_t in_use_end = at + std::uint64_t{kFrameHeaderSize} + frame.msg_length;
  if (in_use_end > size_) {
    kept.length = static_cast<std::uint32_t>(size_ - at - kFrameHeaderSize);
    kept.flags |= kKeptShortened;
    in_use_end = size_;
  }
  // Bytes the message claims that hold a frame vouched for are that frame's,
  // its control information's included: a control length may lie as any
  // other. (Between a mended frame and the next one there is no signature.)
  if (std::uint64_t cut =
          mended ? 0 : vouched_within(data, at, frame, std::min(body, in_use_end), in_use_end);
      cut != 0) {
    kept.length = static_cast<std::uint32_t>(cut - at - kFrameHeaderSize);
    kept.flags = static_cast<std::uint16_t>((kept.flags & ~kKeptShortened) | kKeptCutAtFrame);
    in_use_end = cut;
  }
  if ((kept.flags & (kKeptShortened | kKeptCutAtFrame)) != 0) {
    ++plan_.shortened_count;
  }
  if (frame.frame_type == kFrameUpdate) {
    kept.flags |= kKeptWasUpdate;
  }
  if (mended) {
    kept.flags |= kKeptSignatureMended;
  }
  if (frame.frame_type != facts.frame.frame_type) {
    kept.flags |= kKeptTypeMended;
  }
  if (frame.frame_length != facts.frame.frame_length) {
    kept.flags |= kKeptLengthRaised;
  }
  take_umsgid(kept, holds_umsgid(m), m.umsgid, hint);
  plan_.kept.push_back(kept);
  return in_use_end;
}

// One frame the walk met: kept when it still reads as a message, else
// dropped (a free frame is reclaimed space). `resume` is where the search
// for the next frame goes on. Only values are used here: what the reader
// handed out may have moved by the time a decision needs it.
void Planner::consider(BlockReader& data, std::uint64_t at, const FrameFacts& facts,
                       const Hint* hint, bool mended, std::uint64_t& resume) {
  FrameHeader judged;
  const FrameHeader& frame = judge_damaged(data, at, facts, hint, judged) ? judged : facts.frame;
  // What the old index pointed at (`hint`) was a message: its frame need
  // not prove it by its looks, and a type that says "free" is the damage.
  bool has_message = holds_message(frame.frame_type) ||
                     (frame.frame_type == kFrameFree && frame.msg_length != 0 && hint != nullptr);
  if (frame.frame_type == kFrameFree && !has_message) {
    resume = reclaim(data, at, frame);
    return;
  }
  resume = at + std::uint64_t{1};
  const MessageFacts& m = facts.message;
  std::uint32_t known_id = holds_umsgid(m) ? m.umsgid : (hint != nullptr ? hint->umsgid : 0);
  if (!facts.has_message) {
    drop({at, known_id, "", false, DropCause::kDataEnds});
    return;
  }
  // The frame's own lengths must hold whatever else is trusted: the next
  // frame is looked for where its bytes in use end.
  bool fits = has_message && lengths_fit(frame, at, size_);
  if (!fits || (hint == nullptr && !looks_like_message(facts))) {
    // Lengths that hold but control information past the end: cut off.
    bool cut_off = has_message && !fits && lengths_fit(frame, at, ~std::uint64_t{0});
    drop({at, known_id, printable_subject(m.subj), false,
          cut_off ? DropCause::kDataEnds : DropCause::kNotAMessage});
    return;
  }
  resume = keep(data, at, facts, frame, hint, mended);
}

}  // namespace areareap::squish::salvage
