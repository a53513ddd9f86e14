// The salvage's plan: the walk over the old data file that decides which
// frames are messages to keep, under which UMSGIDs, and what is dropped.
#include "squish/salvage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "squish/block_reader.h"
#include "squish/frame_facts.h"

namespace areareap::squish {
namespace {

// An old index record's hint: the UMSGID it gave the frame at this offset.
struct Hint {
  std::uint32_t offset;
  std::uint32_t umsgid;
};

// A kept message's UMSGID: its header's when the header says it holds one,
// else the one the old index's record for it gives; and whether the old
// index knew the message at all.
void take_umsgid(KeptMessage& kept, bool header_says, std::uint32_t header_umsgid,
                 const Hint* hint) {
  if (header_says) {
    kept.umsgid = header_umsgid;
    kept.flags |= kKeptHeaderId;
  } else if (hint != nullptr) {
    kept.umsgid = hint->umsgid;
    kept.flags |= kKeptIndexId;
  }
  if (hint != nullptr) {
    kept.flags |= kKeptIndexed;
  }
}

// A frame start the walk met, and where its next link led.
struct MetFrame {
  std::uint64_t offset = 0;
  std::uint32_t next = 0;
};

// The offsets links and index records can name: what lies at or past 4 GiB
// is found only by its signature.
constexpr bool linkable(std::uint64_t offset) {
  return offset <= kMaxDataSize;
}

class Planner {
 public:
  Planner(const BaseInput& input, std::size_t keep_dropped, SalvagePlan& plan)
      : input_(input), keep_dropped_(keep_dropped), plan_(plan) {}

  SalvageError run();

 private:
  static SalvageError fail(BaseFile file, int code) { return {code != 0 ? code : EIO, file}; }
  SalvageError read_hints();
  SalvageError walk(BlockReader& data);
  bool mendable(BlockReader& data, std::uint32_t at, const FrameHeader& frame);
  bool led_to(std::uint64_t at, std::uint32_t prev) const;
  bool links_back(BlockReader& data, std::uint64_t at, std::uint32_t next) const;
  bool judge_damaged(BlockReader& data, std::uint64_t at, const FrameFacts& facts, const Hint* hint,
                     FrameHeader& judged);
  bool rebuild(BlockReader& data, std::uint64_t at, const Hint* hint, std::uint64_t next,
               std::uint64_t& resume);
  std::uint64_t rebuilt_end(BlockReader& data, std::uint64_t at, bool& frame_there);
  void consider(BlockReader& data, std::uint64_t at, const FrameFacts& facts, const Hint* hint,
                bool mended, std::uint64_t& resume);
  std::uint64_t pass_empty_free_frames(BlockReader& data, std::uint64_t from);
  std::uint64_t vouched_within(BlockReader& data, std::uint64_t at, const FrameHeader& frame,
                               std::uint64_t from, std::uint64_t to);
  const KeptMessage* kept_at(std::uint64_t offset) const;
  enum class Vouch : std::uint8_t { kNone, kWeak, kStrong };
  Vouch vouched(std::uint64_t s, const FrameHeader& inner, std::uint64_t at,
                const FrameHeader& frame) const;
  bool tiles(BlockReader& data, std::uint64_t end) const;
  void drop(const DroppedMessage& d);
  void report_lost_frames();
  void pass_hints_before(std::uint64_t offset) {
    for (; next_hint_ < hints_.size() && hints_[next_hint_].offset < offset; ++next_hint_) {
      unmet_hints_.push_back(hints_[next_hint_]);
    }
  }
  const Hint* hint_at(std::uint64_t offset) const;
  void mark_old_chain();
  void settle_umsgids();
  void make_room();
  void read_subjects();
  void build();

  const BaseInput& input_;
  std::size_t keep_dropped_;
  SalvagePlan& plan_;
  BaseHeader old_;
  bool header_trusted_ = false;
  std::vector<Hint> hints_;
  // The old index's offsets the walk passed without meeting a frame there,
  // found by going along the hints (sorted by offset) as the walk goes.
  std::vector<Hint> unmet_hints_;
  std::size_t next_hint_ = 0;
  // What the old index lists at or past the data file's end, as runs.
  std::vector<DroppedMessage> past_end_;
  std::uint64_t past_end_count_ = 0;
  std::uint64_t size_ = 0;
  // Where frames the walk met and did not keep started, in file order: a
  // frame that links back to one of them agrees with its neighbour.
  std::vector<std::uint32_t> dropped_starts_;
  MetFrame last_met_;
};

// A run goes on when the message follows the last listed one with the
// same cause and neither has a subject to show.
bool extends(const DroppedMessage& run, const DroppedMessage& d) {
  return run.cause == d.cause && run.no_frame == d.no_frame && run.subject.empty() &&
         d.subject.empty();
}

// Adds a message, or a run of them, to the list: onto the last run where it
// goes on from it.
void add_dropped(std::vector<DroppedMessage>& list, std::size_t keep, const DroppedMessage& d) {
  std::uint32_t last = d.count > 1 ? d.last_umsgid : d.umsgid;
  if (!list.empty() && extends(list.back(), d)) {
    list.back().count += d.count;
    list.back().last_umsgid = last;
  } else if (list.size() < keep) {
    list.push_back(d);
    list.back().last_umsgid = last;
  }
}

void Planner::drop(const DroppedMessage& d) {
  if (!d.no_frame && linkable(d.offset)) {
    dropped_starts_.push_back(d.offset);
  }
  ++plan_.dropped_count;
  add_dropped(plan_.dropped, keep_dropped_, d);
}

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
bool Planner::mendable(BlockReader& data, std::uint32_t at, const FrameHeader& frame) {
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
  if ((header_trusted_ && old_.begin_frame == at && prev == 0) || last_met_.next == at) {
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
  return after.id == kFrameSignature && known_frame_type(after.frame_type) &&
         after.prev_frame == at;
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
  kept.hash = name_hash(m.to.data(), m.to.size()) | ((m.attr & kAttrRead) != 0 ? kHashReadBit : 0);
  kept.flags = kKeptHeaderRebuilt | (clen != 0 ? kKeptControlFound : 0);
  take_umsgid(kept, id_valid, m.umsgid, hint);
  plan_.kept.push_back(kept);
  plan_.rebuilt.push_back({at, clen});
  ++plan_.frames_met;
  last_met_ = {at, kept.old_next};
  resume = in_use_end;
  return true;
}

// One frame the walk met: kept when it still reads as a message, else
// dropped (a free frame is reclaimed space). `resume` is where the search
// for the next frame goes on. Only values are used here: what the reader
// handed out may have moved by the time a decision needs it.
void Planner::consider(BlockReader& data, std::uint64_t at, const FrameFacts& facts,
                       const Hint* hint, bool mended, std::uint64_t& resume) {
  FrameHeader judged;
  bool damaged = judge_damaged(data, at, facts, hint, judged);
  const FrameHeader& frame = damaged ? judged : facts.frame;
  // What the old index pointed at (`hint`) was a message: its frame need
  // not prove it by its looks, and a type that says "free" is the damage.
  bool has_message = holds_message(frame.frame_type) ||
                     (frame.frame_type == kFrameFree && frame.msg_length != 0 && hint != nullptr);
  if (frame.frame_type == kFrameFree && !has_message) {
    // Its old contents are reclaimed space: what looks like a frame in them
    // is no message, unless something vouches for it.
    ++plan_.free_frames;
    std::uint64_t start = at + std::uint64_t{kFrameHeaderSize};
    std::uint64_t end = std::min(start + frame.frame_length, size_);
    std::uint64_t cut = vouched_within(data, at, frame, start, end);
    resume = cut != 0 ? cut : end;
    return;
  }
  resume = at + std::uint64_t{1};
  const MessageFacts& m = facts.message;
  bool id_valid = (m.attr & kAttrUmsgidValid) != 0 && valid_umsgid(m.umsgid);
  std::uint32_t known_id = id_valid ? m.umsgid : (hint != nullptr ? hint->umsgid : 0);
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
  KeptMessage kept{};
  kept.old_offset = static_cast<std::uint32_t>(at);
  kept.old_offset_high = static_cast<std::uint16_t>(at >> 32);
  kept.length = frame.msg_length;
  kept.old_next = frame.next_frame;
  kept.hash = name_hash(m.to.data(), m.to.size()) | ((m.attr & kAttrRead) != 0 ? kHashReadBit : 0);
  // cppcheck-suppress redundantInitialization
  std::uint64_t control_end = at + std::uint64_t{kFramePrefix} + frame.clen;
  // cppcheck-suppress redundantInitialization
  std::uint64_t in_use_end = at + std::uint64_t{kFrameHeaderSize} + frame.msg_length;
  if (in_use_end > size_) {
    kept.length = static_cast<std::uint32_t>(size_ - at - kFrameHeaderSize);
    kept.flags |= kKeptShortened;
    in_use_end = size_;
  }
  // Bytes the message claims that hold a frame vouched for are that frame's.
  // (Between a mended frame and the next one there is no signature.)
  if (std::uint64_t cut = mended ? 0 : vouched_within(data, at, frame, control_end, in_use_end);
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
  if (damaged && judged.frame_type != facts.frame.frame_type) {
    kept.flags |= kKeptTypeMended;
  }
  if (damaged && judged.frame_length != facts.frame.frame_length) {
    kept.flags |= kKeptLengthRaised;
  }
  take_umsgid(kept, id_valid, m.umsgid, hint);
  plan_.kept.push_back(kept);
  // A signature inside the message is text, not a frame.
  resume = in_use_end;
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
    last_met_ = {from, frame.next_frame};
    from += kFrameHeaderSize;
  }
  return from;
}

SalvageError Planner::walk(BlockReader& data) {
  std::uint64_t from = kBaseHeaderSize;
  while (from + kFrameHeaderSize <= size_) {
    pass_hints_before(from);
    from = pass_empty_free_frames(data, from);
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
    bool mended = false;
    if (at == 0 && hint != nullptr) {
      at = hint->offset;
      mended = true;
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
    if (mended && !mendable(data, static_cast<std::uint32_t>(at), facts.frame)) {
      std::uint64_t resume = at + 1;  // the hint is passed by, unmet
      if (data.error() == 0 && rebuild(data, at, hint, 0, resume)) {
        ++next_hint_;  // its frame header is made anew
      }
      if (data.error() != 0) {
        return fail(BaseFile::kData, data.error());
      }
      from = resume;
      continue;
    }
    // A frame whose header is gone lies between the frame met last and this
    // one when both link to it (with no old index to say so).
    if (std::uint32_t gap = facts.frame.prev_frame;
        !mended && known_frame_type(facts.frame.frame_type) && gap >= from &&
        gap + std::uint64_t{kFramePrefix} <= at && hint_at(gap) == nullptr) {
      std::uint64_t resume = 0;
      if (rebuild(data, gap, nullptr, at, resume) && !read_frame(data, at, size_, facts)) {
        return fail(BaseFile::kData, data.error());
      }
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
    last_met_ = {at, facts.frame.next_frame};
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

// The subjects of messages dropped after the walk, read from their frames.
void Planner::read_subjects() {
  for (DroppedMessage& d : plan_.dropped) {
    if (d.cause != DropCause::kReplaced && d.cause != DropCause::kNoUmsgidLeft &&
        d.cause != DropCause::kNoRoom) {
      continue;
    }
    std::uint8_t field[kSubjectFieldSize];
    if (input_.data->seek(d.offset + kSubjectAt) != 0 ||
        input_.data->read(reinterpret_cast<char*>(field), sizeof(field)) !=
            static_cast<long>(sizeof(field))) {
      continue;  // unread, the subject is left out
    }
    std::array<std::uint8_t, kSubjectFieldSize> subject;
    std::copy(field, field + sizeof(field), subject.begin());
    d.subject = printable_subject(subject);
  }
}

// The new data file is written back to back below 4 GiB: what was found
// past 4 GiB moves down, as far as the room goes; a message that would end
// past it is dropped, and said.
void Planner::make_room() {
  std::uint64_t end = kBaseHeaderSize;
  std::size_t out = 0;
  for (std::size_t i = 0; i < plan_.kept.size(); ++i) {
    const KeptMessage k = plan_.kept[i];
    std::uint64_t after = end + kFrameHeaderSize + std::uint64_t{k.length};
    if (after > kMaxDataSize) {
      ++plan_.dropped_count;
      if (plan_.dropped.size() < keep_dropped_) {
        plan_.dropped.push_back({old_at(k), k.umsgid, "", false, DropCause::kNoRoom, 1, k.umsgid});
      }
      continue;
    }
    end = after;
    plan_.kept[out++] = k;
  }
  plan_.kept.resize(out);
}

void Planner::build() {
  std::vector<std::uint32_t>& chain = plan_.chain;
  chain.resize(plan_.kept.size());
  for (std::uint32_t i = 0; i < chain.size(); ++i) {
    chain[i] = i;
  }
  std::sort(chain.begin(), chain.end(), [&](std::uint32_t a, std::uint32_t b) {
    return plan_.kept[a].umsgid < plan_.kept[b].umsgid;
  });
  std::uint64_t end = kBaseHeaderSize;
  std::uint32_t highest = 0;
  for (KeptMessage& k : plan_.kept) {
    k.new_offset = static_cast<std::uint32_t>(end);
    end += kFrameHeaderSize + std::uint64_t{k.length};
    highest = std::max(highest, k.umsgid);
  }
  BaseHeader& h = plan_.header;
  if (header_trusted_) {
    h = old_;
  } else {
    h = BaseHeader();
  }
  h.len = kBaseHeaderSize;
  h.sz_sqhdr = kFrameHeaderSize;
  h.num_msg = h.high_msg = static_cast<std::uint32_t>(plan_.kept.size());
  h.uid = std::max(header_trusted_ ? old_.uid : 1U, highest + 1);
  h.begin_frame = chain.empty() ? 0 : plan_.kept[chain.front()].new_offset;
  h.last_frame = chain.empty() ? 0 : plan_.kept[chain.back()].new_offset;
  h.free_frame = h.last_free_frame = 0;
  h.end_frame = static_cast<std::uint32_t>(end);
  plan_.new_data_size = end;
}

SalvageError Planner::run() {
  if (int error = input_.data->size(size_); error != 0) {
    return fail(BaseFile::kData, error);
  }
  // Offsets are 32 bits, but a data file may have grown past them: what
  // lies beyond is read as well, and moves down in the new file.
  plan_.old_data_size = size_;
  if (input_.index != nullptr) {
    if (SalvageError e = read_hints(); e.code != 0) {
      return e;
    }
  }
  if (input_.lastread != nullptr) {
    if (int error = input_.lastread->size(plan_.old_lastread_size); error != 0) {
      return fail(BaseFile::kLastread, error);
    }
  }
  BlockReader data(*input_.data, size_, input_.block);
  // Room for the messages a base of this header or index has, so that the
  // list of them does not grow by doubling.
  plan_.kept.reserve(hints_.size() + 64);
  if (size_ >= kBaseHeaderSize) {
    const std::uint8_t* p = data.span(0, kBaseHeaderSize);
    if (p == nullptr) {
      return fail(BaseFile::kData, data.error());
    }
    old_ = decode_base_header(p);
    header_trusted_ = old_.len == kBaseHeaderSize && old_.sz_sqhdr == kFrameHeaderSize;
    plan_.header_found = header_trusted_;
    if (header_trusted_) {
      plan_.kept.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(old_.num_msg, size_ / kFramePrefix) + 64));
    }
  }
  if (SalvageError e = walk(data); e.code != 0) {
    return e;
  }
  hints_ = std::vector<Hint>();  // the walk is done with them
  report_lost_frames();
  mark_old_chain();
  settle_umsgids();
  make_room();
  read_subjects();
  build();
  return {};
}

}  // namespace

SalvageError plan_salvage(const BaseInput& input, std::size_t keep_dropped, SalvagePlan& plan) {
  plan = SalvagePlan();
  Planner planner(input, keep_dropped, plan);
  return planner.run();
}

}  // namespace areareap::squish
