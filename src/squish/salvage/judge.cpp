// Judging a frame the walk met: whether something besides its own looks
// vouches for it, whether its header can be mended or made anew, and what
// of it is kept.
#include "squish/salvage/planner.h"

namespace areareap::squish::salvage {

namespace {

// Whether a message's own header holds a UMSGID: its attribute says so, and
// the number is one a UMSGID may be.
bool holds_umsgid(const MessageFacts& m) {
  return (m.attr & kAttrUmsgidValid) != 0 && valid_umsgid(m.umsgid);
}

}  // namespace

// How strongly something besides a frame's own header says that a frame
// starts at `at`, in points, strongest first: a neighbour on the message
// chain that links to it (the frame before leads to it, or the frame after
// links back), an old index record or an end of the old header's chain, and
// weakest a length that lands where the frames go on, or a back link to a
// frame start met before that nothing confirms. The frame at `outer` (0:
// none), whose bytes hold this one, leads to it when its next link names it.
// A quoted frame's links are copies: they name its original's neighbours,
// which never link to where the quote stands.
int Planner::proof(BlockReader& data, std::uint64_t at, const FrameHeader& frame,
                   std::uint64_t outer, std::uint32_t outer_next) const {
  if (!linkable(at)) {
    return 0;  // no link or index record reaches it
  }
  int points = 0;
  std::uint32_t back = frame.prev_frame;
  if (led_to(at, back) || (outer != 0 && outer_next == at) ||
      (header_trusted_ && old_.begin_frame == at)) {
    points += kLinkPoints;
  } else if (back != 0 &&
             (back == outer || kept_at(back) != nullptr ||
              std::binary_search(dropped_starts_.begin(), dropped_starts_.end(), back))) {
    points += kBackPoints;
  }
  if (links_back(data, at, frame.next_frame) || (header_trusted_ && old_.last_frame == at)) {
    points += kLinkPoints;
  }
  if (hint_at(at) != nullptr) {
    points += kIndexPoints;
  }
  if (tiles(data, at + std::uint64_t{kFrameHeaderSize} + frame.frame_length)) {
    points += kTilePoints;
  }
  return points;
}

// The proof of a frame start left when its own back link is not counted:
// quoted frames share the back link of the frame they copy.
int Planner::proof_besides_back_link(BlockReader& data, std::uint64_t at, FrameHeader frame) const {
  frame.prev_frame = 0;
  return proof(data, at, frame, 0, 0);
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

// The first frame start in [from, to) of the bytes the frame at `at` claims
// that is better proven than the frame itself (`own` points; below 0: not
// yet worked out): the frame's lengths lie about those bytes, and it is cut
// there. Else the signatures there are text, whatever their links say. A
// frame inside the claimed bytes with a length that lands where the frames
// go on and a back link to a frame start is believed over a claim whose own
// length lands nowhere: bytes went missing from the claiming message, or its
// lengths lie. (A quoted frame's length lands inside the quoting text, or
// where that text's own length does.) 0 when there is none (or a read
// failed, which the walk then meets).
std::uint64_t Planner::claimed_within(BlockReader& data, std::uint64_t at, const FrameHeader& frame,
                                      std::uint64_t from, std::uint64_t to, int own) {
  // A frame that starts inside the claimed bytes counts, wherever it ends:
  // its signature may reach past them.
  std::uint64_t search_to = std::min(to + sizeof(std::uint32_t) - 1, size_);
  int own_tiles = -1;
  for (std::uint64_t s = data.find_signature(from, search_to);
       s != 0 && s + kFrameHeaderSize <= size_; s = data.find_signature(s + 1, search_to)) {
    const std::uint8_t* head = data.span(s, kFrameHeaderSize);
    if (head == nullptr) {
      return 0;
    }
    FrameHeader inner = decode_frame_header(head);
    if (!known_frame_type(inner.frame_type)) {
      continue;
    }
    if (own < 0) {
      own = proof(data, at, frame, 0, 0);
    }
    // A length that lands on a signature alone proves nothing: a signature
    // occurs by chance, and quotes come in runs.
    int points = proof(data, s, inner, at, frame.next_frame);
    if (points < kBackPoints + kTilePoints) {
      continue;
    }
    if (points > own) {
      return s;
    }
    if (own_tiles < 0) {
      own_tiles = tiles(data, at + std::uint64_t{kFrameHeaderSize} + frame.frame_length) ? 1 : 0;
    }
    if (own_tiles == 0 && tiles(data, s + std::uint64_t{kFrameHeaderSize} + inner.frame_length)) {
      return s;
    }
  }
  return 0;
}

// A frame whose signature alone is damaged is used as it is when the rest
// of its header and its message header read as a message's and something
// besides them says a frame starts there: the old index (whose UMSGID the
// header, if it holds one, agrees with), the frame before leading to it or
// the frame after linking back.
bool Planner::mendable(BlockReader& data, std::uint64_t at, const FrameFacts& facts,
                       const Hint* hint) const {
  const FrameHeader& frame = facts.frame;
  if (!holds_message(frame.frame_type) || frame.rsvd != 0 || !facts.has_message ||
      !lengths_fit(frame, at, size_) || !looks_like_message(facts)) {
    return false;
  }
  const MessageFacts& m = facts.message;
  if (hint != nullptr && (m.attr & kAttrUmsgidValid) != 0 && m.umsgid != hint->umsgid) {
    return false;
  }
  return hint != nullptr || led_to(at, frame.prev_frame) || links_back(data, at, frame.next_frame);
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
  return in_use_end <= size_ &&
         claimed_within(data, at, judged, control_end, in_use_end, -1) == 0 && data.error() == 0;
}

// Where a frame whose header is gone ends. The frame after it links back
// to it, and a frame that does so says no frame lies between them: of the
// frames after its message header that link back to it, the best proven by
// anything besides that link (the first of equals) - a quoted frame in its
// text may link back to it too, but its links and length are a copy's. One
// proven as a claim is looked for up to a frame so proven that does not
// link back (or to the frame start its back link names), the old end of
// the frames or the end of the file; one less proven only up to a place
// the old index names where no signature is left. With none, it ends at
// the first of these.
Planner::RebuiltEnd Planner::rebuilt_end(BlockReader& data, std::uint64_t at) {
  std::uint64_t body = at + kFramePrefix;
  std::uint64_t bound = size_;
  if (header_trusted_ && old_.end_frame >= body) {
    bound = std::min<std::uint64_t>(bound, old_.end_frame);
  }
  RebuiltEnd stop{bound, RebuiltEnd::kBound};
  // The first place after it the old index names where no signature is.
  RebuiltEnd named{bound, RebuiltEnd::kBound};
  for (auto h =
           std::upper_bound(hints_.begin(), hints_.end(), at,
                            [](std::uint64_t o, const Hint&later) { return o < later.offset; });
       h != hints_.end() && h->offset < bound; ++h) {
    const std::uint8_t* p =
        h->offset + sizeof(std::uint32_t) <= size_ ? data.span(h->offset, 4) : nullptr;
    if (p == nullptr || get_u32(p) != kFrameSignature) {
      if (h->offset < body) {
        return {h->offset, RebuiltEnd::kFrameStart};  // inside its message header
      }
      named = {h->offset, RebuiltEnd::kFrameStart};
      break;
    }
  }
  RebuiltEnd best{0, RebuiltEnd::kLinksBack};
  int best_points = 0;
  // (A frame at the bound itself counts.)
  std::uint64_t limit = std::min<std::uint64_t>(bound + sizeof(std::uint32_t), size_);
  for (std::uint64_t s = data.find_signature(body, limit); s != 0 && s + kFrameHeaderSize <= size_;
       s = data.find_signature(s + 1, limit)) {
    const std::uint8_t* head = data.span(s, kFrameHeaderSize);
    if (head == nullptr) {
      break;
    }
    FrameHeader after = decode_frame_header(head);
    if (!known_frame_type(after.frame_type)) {
      continue;
    }
    std::uint32_t back = after.prev_frame;  // judged on its own, below
    int points = proof_besides_back_link(data, s, after);
    if (back == at && points >= kClaimPoints) {
      return {s, RebuiltEnd::kLinksBack};
    }
    if (back == at && points > best_points && s <= named.end) {
      best = {s, RebuiltEnd::kLinksBack};
      best_points = points;
    } else if (back != at && points >= kClaimPoints) {
      stop = back > body && back < s ? RebuiltEnd{back, RebuiltEnd::kFrameStart}
                                     : RebuiltEnd{s, RebuiltEnd::kFrameStart};
      break;
    }
  }
  if (best_points > 0 && best.end <= stop.end) {
    return best;
  }
  return named.end < stop.end ? named : stop;
}

namespace {

// The end of [from, to) without the NUL bytes it ends with.
std::uint64_t without_trailing_nuls(BlockReader& data, std::uint64_t from, std::uint64_t to) {
  while (to > from) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(BlockReader::kMaxSpan, to - from));
    const std::uint8_t* p = data.span(to - n, n);
    if (p == nullptr) {
      return to;
    }
    std::size_t kept = n;
    while (kept > 0 && p[kept - 1] == 0) {
      --kept;
    }
    if (kept > 0) {
      return to - n + kept;
    }
    to -= n;
  }
  return from;
}

// The length of the control information that starts at `body` of a frame
// whose header is gone, as far as it can be told: a lone NUL, or a run of
// kludge lines (no carriage return in it) up to its NUL; else none.
std::uint32_t found_control(BlockReader& data, std::uint64_t body, std::uint64_t end) {
  const std::uint8_t* head = body < end ? data.span(body, 1) : nullptr;
  if (head == nullptr) {
    return 0;
  }
  if (*head == 0) {
    return 1;
  }
  if (*head != kControlStart) {
    return 0;
  }
  for (std::uint64_t at = body; at < end;) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(BlockReader::kMaxSpan, end - at));
    const std::uint8_t* p = data.span(at, n);
    if (p == nullptr) {
      return 0;
    }
    const void* nul = std::memchr(p, 0, n);
    std::size_t upto =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p) : n;
    if (std::memchr(p, '\r', upto) != nullptr) {
      return 0;  // text before any NUL: no control information can be told apart
    }
    if (nul != nullptr) {
      return static_cast<std::uint32_t>(at + upto + 1 - body);
    }
    at += n;
  }
  return 0;
}

}  // namespace

// A frame whose 28-byte frame header is gone, with a message header after
// it that passes the tests (and carries the old index's UMSGID where the
// index gives one and the header holds one), is kept with its header made
// anew when two things say a frame starts there: the frame before leads to
// it, the old index names it, the frame after links back. It runs up to
// `next` (0: found here, above). After its message header, control
// information as far as it can be told; the text is every byte after it to
// the frame's end, less the NULs it ends with. `resume` is where the walk
// goes on when it is kept.
bool Planner::rebuild(BlockReader& data, std::uint64_t at, const Hint* hint, std::uint64_t next,
                      std::uint64_t& resume) {
  if (at + kFramePrefix > size_ || !linkable(at)) {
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
  RebuiltEnd found = next != 0 ? RebuiltEnd{next, RebuiltEnd::kLinksBack} : rebuilt_end(data, at);
  std::uint64_t body = at + kFramePrefix;
  if (data.error() != 0 || found.end < body) {
    return false;  // the next frame begins inside its message header
  }
  // What lies between here and its end is its text, kept or not: a frame
  // there must prove itself by more than its looks.
  unproven_until_ = std::max(unproven_until_, found.end);
  int witnesses = (led_to(at, 0) ? 1 : 0) + (hint != nullptr ? 1 : 0) +
                  (found.kind == RebuiltEnd::kLinksBack ? 1 : 0);
  if (witnesses < 2) {
    return false;
  }
  std::uint32_t clen = found_control(data, body, found.end);
  std::uint64_t in_use_end =
      std::max(body + clen, without_trailing_nuls(data, body + clen, found.end));
  if (data.error() != 0 || in_use_end - at - kFrameHeaderSize > kMaxDataSize) {
    return false;
  }
  KeptMessage kept{};
  kept.old_offset = static_cast<std::uint32_t>(at);
  kept.length = static_cast<std::uint32_t>(in_use_end - at - kFrameHeaderSize);
  // The frame after it stands for its lost next link.
  kept.old_next = found.kind != RebuiltEnd::kBound && linkable(found.end)
                      ? static_cast<std::uint32_t>(found.end)
                      : 0;
  kept.hash = index_hash(m.to, m.attr);
  const std::uint8_t* first = clen == 1 ? data.span(body, 1) : nullptr;
  kept.flags = kKeptHeaderRebuilt | (clen != 0 ? kKeptControlFound : 0) |
               (first != nullptr && *first == 0 ? kKeptControlNul : 0);
  take_umsgid(kept, id_valid, m.umsgid, hint);
  plan_.kept.push_back(kept);
  plan_.rebuilt.push_back({at, clen});
  ++plan_.frames_met;
  last_met_ = {at, kept.old_next, true};
  resume = found.end;
  return true;
}

// A free frame: its old contents are reclaimed space, and what looks like a
// frame in them is no message, unless something vouches for it. Returns
// where the search for the next frame goes on.
std::uint64_t Planner::reclaim(BlockReader& data, std::uint64_t at, const FrameHeader& frame) {
  ++plan_.free_frames;
  std::uint64_t start = at + std::uint64_t{kFrameHeaderSize};
  std::uint64_t end = std::min(start + frame.frame_length, size_);
  std::uint64_t cut = claimed_within(data, at, frame, start, end, kBackPoints + kTilePoints);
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
          claimed_within(data, at, frame, std::min(body, in_use_end), in_use_end, -1);
      cut != 0) {
    kept.length = static_cast<std::uint32_t>(cut - at - kFrameHeaderSize);
    kept.flags = static_cast<std::uint16_t>((kept.flags & ~kKeptShortened) | kKeptCutAtFrame);
    in_use_end = cut;
  }
  if ((kept.flags & (kKeptShortened | kKeptCutAtFrame)) != 0) {
    ++plan_.shortened_count;
    plan_.shortened.push_back({at, std::uint64_t{frame.msg_length} - kept.length});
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
