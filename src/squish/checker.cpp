#include "squish/checker.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "squish/block_array.h"
#include "squish/block_reader.h"
#include "squish/format.h"
#include "squish/frame_facts.h"
#include "squish/free_chain.h"
#include "squish/offset_index.h"

namespace areareap::squish {
namespace {

// What the walk keeps of each frame for the later passes: 24 bytes, so a
// base costs that much memory per message and never its data file.
struct FrameInfo {
  std::uint32_t offset;
  std::uint32_t next;
  std::uint32_t prev;
  std::uint32_t hash;    // of the addressee, without the read bit
  std::uint32_t umsgid;  // from the message header
  std::uint16_t type;
  std::uint8_t flags;
};
static_assert(sizeof(FrameInfo) <= 24, "a frame's facts stay small");

// The frames' facts, in file order.
class FrameTable {
 public:
  // A data file this large may have enough frames to fill a huge page.
  static constexpr std::uint64_t kLargeBase = std::uint64_t{8} << 20;
  void expect(std::uint64_t data_size) { frames_.expect_large(data_size >= kLargeBase); }

  void push_back(const FrameInfo& info) { frames_.push_back(info); }
  std::size_t size() const { return frames_.size(); }
  FrameInfo& operator[](std::size_t i) { return frames_[i]; }
  const FrameInfo& operator[](std::size_t i) const { return frames_[i]; }
  // After the walk, before a frame is looked for by its offset.
  void index() {
    index_.build(frames_.size(), [this](std::size_t i) { return frames_[i].offset; });
  }
  // The position of the frame at `offset`, or size() when there is none.
  std::size_t find(std::uint32_t offset) const {
    OffsetIndex::Place place;
    if (!index_.place(offset, place)) {
      return size();
    }
    std::size_t found = OffsetIndex::lower_bound(
        place, offset, [this](std::size_t i) { return frames_[i].offset; });
    return found < place.end && frames_[found].offset == offset ? found : size();
  }

 private:
  BlockArray<FrameInfo> frames_;
  OffsetIndex index_;
};

// The hash taken on into the subject, for the rare addressee without NUL.
struct JoinedHash {
  std::uint32_t offset;
  std::uint32_t hash;
};

enum FrameFlag : std::uint8_t {
  kHasMessage = 1,     // a message header was read
  kUmsgidValid = 2,    // its attributes say the UMSGID field holds one
  kRead = 4,           // its read attribute
  kEightBitName = 8,   // the addressee holds bytes of 0x80 and above
  kUnterminated = 16,  // the addressee has no NUL
  kOnMessageChain = 32,
  kOnFreeChain = 64,
};

// What tells the two chains apart: where the header says they run, the
// flag a frame on them gets, the type their frames have, and the rules
// that name their faults.
struct Chain {
  std::uint32_t first;
  std::uint32_t last;
  FrameFlag on;
  std::uint16_t type;
  Rule first_not_frame;
  Rule loop;
  Rule wrong_type;
  Rule last_not_frame;
  Rule ends_elsewhere;
};

// A base whose free frames make one clean chain needs none of them in the
// table: the chain is learned from their links as the walk meets them
// (FreeChain). The first pass counts on that; when the base proves
// otherwise (a free chain that is not clean, or a message chain that
// reaches where no frame in the table is), the check starts again and keeps
// every frame, to name each fault.
enum class Pass : std::uint8_t { kCleanFreeChain, kEveryFrame };

class Checker {
 public:
  Checker(const BaseInput& input, std::size_t keep, CheckReport& report, Pass pass)
      : input_(input),
        keep_(keep),
        report_(report),
        leave_out_free_(pass == Pass::kCleanFreeChain) {}

  // False when the pass that left free frames out must give way to one that
  // keeps them all.
  bool run();

 private:
  void add(Rule rule, std::uint32_t where, std::uint64_t a = 0, std::uint64_t b = 0,
           std::uint64_t c = 0) {
    if (severity_of(rule) == Severity::kDamage) {
      ++report_.damage;
      stop_ = input_.verdict_only;
    } else {
      ++report_.warnings;
    }
    if (report_.findings.size() < keep_) {
      report_.findings.push_back({rule, where, a, b, c});
    }
  }
  bool fail(BaseFile file, int error) {
    report_.error = CheckError::kUnreadable;
    report_.error_file = file;
    report_.error_code = error;
    return false;
  }

  bool check_header(BlockReader& data);
  bool walk_frames(BlockReader& data);
  bool check_tail(BlockReader& data);
  void note_frame(const FrameFacts& facts, std::uint32_t at);
  FrameInfo* frame_at(std::uint32_t offset);
  std::uint32_t joined_hash(std::uint32_t offset) const;
  bool left_out(const FrameFacts& facts, std::uint32_t at);
  std::uint64_t pass_free_frames(BlockReader& data, std::uint64_t at);
  bool walk_chain(const Chain& chain, std::uint64_t& count);
  bool check_record_at(std::uint32_t k, const FrameInfo* frame);
  bool walk_message_chain();
  void check_record(const IndexRecord& record, std::uint32_t k, const FrameInfo* frame);
  void walk_free_chain();
  void report_leaked();
  bool check_index_tail(std::uint32_t from);
  bool check_lastread();

  const BaseInput& input_;
  std::size_t keep_;
  CheckReport& report_;
  BaseHeader header_;
  std::uint64_t data_size_ = 0;
  std::uint64_t end_ = 0;  // where the walk stops: the header's end, or the file's
  FrameTable frames_;
  std::vector<JoinedHash> joined_hashes_;
  std::size_t next_guess_ = 0;    // where the frame after the one found last would be
  std::size_t resume_guess_ = 0;  // where the chain left the order of the file
  std::unique_ptr<BlockReader> index_;
  std::uint64_t index_records_ = 0;
  std::uint32_t last_umsgid_ = 0;
  // The free frames left out of the table so far: their chain is learned
  // as they are met.
  bool leave_out_free_;
  FreeChain free_chain_;
  bool gave_way_ = false;
  bool stop_ = false;  // the verdict is known and is all that is wanted
};

// False means the file could not be read or is no Squish base; other faults become findings and
// the passes go on. It also sets `end_` and the ends of the free chain, so it must come before
// `walk_frames`.
bool Checker::check_header(BlockReader& data) {
  const std::uint8_t* p = data.span(0, kBaseHeaderSize);
  if (p == nullptr) {
    return fail(BaseFile::kData, data.error());
  }
  header_ = decode_base_header(p);
  const BaseHeader& h = header_;
  // Both sizes must be wrong to reject the file; one alone is a finding.
  if (h.len != kBaseHeaderSize && h.sz_sqhdr != kFrameHeaderSize) {
    report_.error = CheckError::kNotSquish;
    return false;
  }
  if (h.len != kBaseHeaderSize) {
    add(Rule::kHeaderLength, 0, h.len);
  }
  if (h.sz_sqhdr != kFrameHeaderSize) {
    add(Rule::kFrameHeaderSize, 0, h.sz_sqhdr);
  }
  if (h.high_msg != h.num_msg) {
    add(Rule::kHighMessage, 0, h.high_msg, h.num_msg);
  }
  // Five messages need a uid of at least 6, and an empty base at least 1.
  if (h.uid <= h.num_msg) {
    add(Rule::kUidTooLow, 0, h.uid, h.num_msg);
  }
  // Both links must be zero when the count is zero, and nonzero otherwise.
  if ((h.begin_frame == 0) != (h.num_msg == 0) || (h.last_frame == 0) != (h.num_msg == 0)) {
    add(Rule::kMessageChainEnds, 0, h.begin_frame, h.last_frame, h.num_msg);
  }
  if ((h.free_frame == 0) != (h.last_free_frame == 0)) {
    add(Rule::kFreeChainEnds, 0, h.free_frame, h.last_free_frame);
  }
  if (h.high_water >= h.uid && h.high_water != 0) {
    add(Rule::kHighWater, 0, h.high_water, h.uid);
  }
  if (h.rsvd1 != 0 || std::any_of(h.rsvd2.begin(), h.rsvd2.end(), [](auto b) { return b != 0; })) {
    add(Rule::kHeaderReserved, 0);
  }
  if (h.end_frame < kBaseHeaderSize) {
    add(Rule::kEndInHeader, 0, h.end_frame);
  } else if (h.end_frame > data_size_) {
    add(Rule::kTruncated, 0, data_size_, h.end_frame);
  }
  // The smaller of the two keeps the walk inside the file. An end below 256 leaves nothing to
  // walk, as the walk starts at 256.
  end_ = std::min<std::uint64_t>(h.end_frame, data_size_);
  frames_.expect(data_size_);
  free_chain_ = FreeChain(h.free_frame, h.last_free_frame);
  free_chain_.expect_large(data_size_ >= FrameTable::kLargeBase);
  return true;
}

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
    std::uint64_t next = at + kFrameHeaderSize + frame.frame_length;
    if (frame.id != kFrameSignature || frame.frame_type != kFrameFree || frame.rsvd != 0 ||
        frame.msg_length > frame.frame_length || next > end_ ||
        !free_chain_.add(static_cast<std::uint32_t>(at), frame.prev_frame, frame.next_frame)) {
      break;
    }
    at = next;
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
  while (at < end_ && !stop_) {
    at = pass_free_frames(data, at);
    if (at >= end_) {
      break;
    }
    bool read = read_frame(data, at, end_, facts);
    if (!read && data.error() != 0) {
      return fail(BaseFile::kData, data.error());
    }
    const FrameHeader& frame = facts.frame;
    if (!read || frame.id != kFrameSignature) {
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
      continue;
    }
    auto offset = static_cast<std::uint32_t>(at);
    if (!known_frame_type(frame.frame_type)) {
      add(Rule::kUnknownType, offset, frame.frame_type);
    } else if (frame.frame_type == kFrameUpdate) {
      add(Rule::kUpdateFrame, offset);
    }
    if (frame.rsvd != 0) {
      add(Rule::kFrameReserved, offset, frame.rsvd);
    }
    if (frame.msg_length > frame.frame_length) {
      add(Rule::kMessageTooLong, offset, frame.msg_length, frame.frame_length);
    }
    if (holds_message(frame.frame_type) &&
        std::uint64_t{kMessageHeaderSize} + frame.clen > frame.msg_length) {
      add(Rule::kControlTooLong, offset, frame.clen, frame.msg_length);
    }
    if (!left_out(facts, offset)) {
      if (gave_way_) {
        return true;
      }
      note_frame(facts, offset);
    }

    std::uint64_t next = at + kFrameHeaderSize + frame.frame_length;
    if (next > end_) {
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
    if (frame == nullptr && free_chain_.count() != 0) {
      gave_way_ = true;  // it may be a free frame left out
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
    if (free_chain_.count() != 0) {
      gave_way_ = true;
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

bool Checker::check_index_tail(std::uint32_t from) {
  std::uint32_t blank = 0;
  std::uint32_t other = 0;
  for (std::uint64_t k = from; k < index_records_; ++k) {
    const std::uint8_t* p = index_->span(k * kIndexRecordSize, kIndexRecordSize);
    if (p == nullptr) {
      return fail(BaseFile::kIndex, index_->error());
    }
    IndexRecord r = decode_index_record(p);
    bool is_blank = r.ofs == 0 && r.umsgid == kNoUmsgid && r.hash == kBlankHash;
    bool is_zero = r.ofs == 0 && r.umsgid == 0 && r.hash == 0;
    (is_blank || is_zero ? blank : other) += 1;
  }
  if (blank != 0) {
    add(Rule::kIndexTailBlank, 0, blank);
  }
  if (other != 0) {
    add(Rule::kIndexTailOther, 0, other);
  }
  return true;
}

bool Checker::check_lastread() {
  std::uint64_t size = 0;
  if (int error = input_.lastread->size(size); error != 0) {
    return fail(BaseFile::kLastread, error);
  }
  if (size % kLastreadSlotSize != 0) {
    add(Rule::kLastreadSize, 0, size);
  }
  BlockReader reader(*input_.lastread, size, input_.block);
  for (std::uint64_t slot = 0; slot < size / kLastreadSlotSize; ++slot) {
    const std::uint8_t* p = reader.span(slot * kLastreadSlotSize, kLastreadSlotSize);
    if (p == nullptr) {
      return fail(BaseFile::kLastread, reader.error());
    }
    std::uint32_t value = get_u32(p);
    if (value >= header_.uid) {
      add(Rule::kLastreadStale, static_cast<std::uint32_t>(slot), value, header_.uid);
    }
  }
  return true;
}

bool Checker::run() {
  if (int error = input_.data->size(data_size_); error != 0) {
    fail(BaseFile::kData, error);
    return true;
  }
  if (data_size_ < kBaseHeaderSize) {
    report_.error = CheckError::kNotSquish;
    return true;
  }
  BlockReader data(*input_.data, data_size_, input_.block);
  if (!check_header(data) || stop_ || !walk_frames(data) || stop_) {
    return true;
  }
  if (gave_way_ || (free_chain_.count() != 0 && !free_chain_.holds())) {
    return false;
  }
  frames_.index();
  if (!check_tail(data) || stop_) {
    return true;
  }
  if (input_.index != nullptr) {
    std::uint64_t size = 0;
    if (int error = input_.index->size(size); error != 0) {
      fail(BaseFile::kIndex, error);
      return true;
    }
    if (size % kIndexRecordSize != 0) {
      add(Rule::kIndexSize, 0, size);
    }
    index_records_ = size / kIndexRecordSize;
    if (index_records_ < header_.num_msg) {
      add(Rule::kIndexShort, 0, index_records_, header_.num_msg);
    }
    index_ = std::make_unique<BlockReader>(*input_.index, size, input_.block);
  } else {
    add(header_.num_msg == 0 ? Rule::kIndexMissingEmpty : Rule::kIndexMissing, 0, header_.num_msg);
  }
  if (header_.sz_sqhdr == kFrameHeaderSize) {
    if (!walk_message_chain() || stop_) {
      return true;
    }
    if (gave_way_) {
      return false;
    }
    if (free_chain_.count() != 0) {
      report_.free_frames = free_chain_.count();  // the chain was learned as it was met
    } else {
      walk_free_chain();
    }
    report_leaked();
  }
  if (index_ && !check_index_tail(header_.num_msg)) {
    return true;
  }
  if (input_.lastread != nullptr) {
    check_lastread();
  }
  return true;
}

}  // namespace

CheckReport check_base(const BaseInput& input, std::size_t keep) {
  CheckReport report;
  if (input.keep_every_frame) {
    Checker(input, keep, report, Pass::kEveryFrame).run();
    return report;
  }
  if (Checker(input, keep, report, Pass::kCleanFreeChain).run()) {
    return report;
  }
  // Read again from the start, keeping every frame.
  report = CheckReport{};
  for (auto [file, which] :
       {std::pair{input.data, BaseFile::kData}, std::pair{input.index, BaseFile::kIndex},
        std::pair{input.lastread, BaseFile::kLastread}}) {
    if (int error = file != nullptr ? file->seek(0) : 0; error != 0) {
      report.error = CheckError::kUnreadable;
      report.error_file = which;
      report.error_code = error;
      return report;
    }
  }
  Checker(input, keep, report, Pass::kEveryFrame).run();
  return report;
}

}  // namespace areareap::squish
