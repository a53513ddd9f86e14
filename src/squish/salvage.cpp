#include "squish/salvage.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "squish/block_reader.h"

namespace areareap::squish {
namespace {

constexpr std::uint32_t kFramePrefix = kFrameHeaderSize + kMessageHeaderSize;
constexpr std::uint8_t kControlStart = 0x01;
constexpr std::size_t kCopyChunk = BlockReader::kMaxSpan;
constexpr std::size_t kWriteBuffer = std::size_t{128} << 10;
// Offsets of fields within a frame.
constexpr std::size_t kAttrAt = kFrameHeaderSize;
constexpr std::size_t kFromAt = kAttrAt + 4;
constexpr std::size_t kToAt = kFromAt + kNameFieldSize;
constexpr std::size_t kSubjectAt = kToAt + kNameFieldSize;
constexpr std::size_t kDateWrittenAt = kSubjectAt + kSubjectFieldSize + 16;
constexpr std::size_t kDateArrivedAt = kDateWrittenAt + 4;
constexpr std::size_t kUmsgidAt = kFramePrefix - kFtscDateSize - 4;

bool has_nul(const std::uint8_t* field, std::size_t size) {
  return std::memchr(field, 0, size) != nullptr;
}

// A packed date is unknown (0) or names a month and a day that exist.
bool plausible_date(std::uint32_t packed) {
  if (packed == 0) {
    return true;
  }
  std::uint32_t day = packed & 0x1F;
  std::uint32_t month = (packed >> 5) & 0x0F;
  return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

bool valid_umsgid(std::uint32_t id) {
  return id != 0 && id != kNoUmsgid;
}

std::string subject_of(const std::uint8_t* frame) {
  const auto* subject = reinterpret_cast<const char*>(frame + kSubjectAt);
  std::string text(subject, strnlen(subject, kSubjectFieldSize));
  std::replace_if(
      text.begin(), text.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
  return text;
}

// An old index record's hint: the UMSGID it gave the frame at this offset.
struct Hint {
  std::uint32_t offset;
  std::uint32_t umsgid;
};

class Planner {
 public:
  Planner(const BaseInput& input, std::size_t keep_dropped, SalvagePlan& plan)
      : input_(input), keep_dropped_(keep_dropped), plan_(plan) {}

  SalvageError run();

 private:
  static SalvageError fail(BaseFile file, int code) { return {code != 0 ? code : EIO, file}; }
  SalvageError read_hints();
  SalvageError walk(BlockReader& data);
  void consider(BlockReader& data, const std::uint8_t* p, std::uint32_t at,
                const FrameHeader& frame, std::uint64_t& resume);
  std::uint64_t vouched_within(BlockReader& data, std::uint32_t at, const FrameHeader& frame,
                               std::uint64_t from, std::uint64_t to);
  bool vouched(std::uint32_t s, const FrameHeader& inner, std::uint32_t at,
               const FrameHeader& frame) const;
  void drop(std::uint32_t offset, std::uint32_t umsgid, std::string subject,
            bool no_frame = false) {
    if (!no_frame) {
      dropped_starts_.push_back(offset);
    }
    ++plan_.dropped_count;
    if (plan_.dropped.size() < keep_dropped_) {
      plan_.dropped.push_back({offset, umsgid, std::move(subject), no_frame});
    }
  }
  void report_lost_frames();
  void pass_hints_before(std::uint64_t offset) {
    for (; next_hint_ < hints_.size() && hints_[next_hint_].offset < offset; ++next_hint_) {
      unmet_hints_.push_back(hints_[next_hint_]);
    }
  }
  const Hint* hint_at(std::uint32_t offset) const;
  void mark_old_chain();
  void settle_umsgids();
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
  std::uint64_t size_ = 0;
  // Where frames the walk met and did not keep started, in file order: a
  // frame that links back to one of them agrees with its neighbour.
  std::vector<std::uint32_t> dropped_starts_;
};

SalvageError Planner::read_hints() {
  std::uint64_t size = 0;
  if (int error = input_.index->size(size); error != 0) {
    return fail(BaseFile::kIndex, error);
  }
  // No more records than messages could fit in the data file.
  std::uint64_t most = size_ / kFramePrefix + 1;
  std::uint64_t records = std::min<std::uint64_t>(size / kIndexRecordSize, most);
  BlockReader index(*input_.index, size);
  hints_.reserve(static_cast<std::size_t>(records));
  for (std::uint64_t k = 0; k < records; ++k) {
    const std::uint8_t* p = index.span(k * kIndexRecordSize, kIndexRecordSize);
    if (p == nullptr) {
      return fail(BaseFile::kIndex, index.error());
    }
    IndexRecord r = decode_index_record(p);
    if (r.ofs >= kBaseHeaderSize && valid_umsgid(r.umsgid)) {
      hints_.push_back({r.ofs, r.umsgid});
    }
  }
  std::sort(hints_.begin(), hints_.end(),
            [](const Hint& a, const Hint& b) { return a.offset < b.offset; });
  return {};
}

const Hint* Planner::hint_at(std::uint32_t offset) const {
  auto found = std::lower_bound(hints_.begin(), hints_.end(), offset,
                                [](const Hint& h, std::uint32_t o) { return h.offset < o; });
  return found != hints_.end() && found->offset == offset ? &*found : nullptr;
}

// Whether something besides its own looks vouches for a frame at `s` found
// inside the bytes the frame at `at` claims: the old index or the old
// header's chain ends point at it, the frame at `at` links to it, or it
// links back to a frame start the walk met before.
bool Planner::vouched(std::uint32_t s, const FrameHeader& inner, std::uint32_t at,
                      const FrameHeader& frame) const {
  if (hint_at(s) != nullptr || frame.next_frame == s ||
      (header_trusted_ && (old_.begin_frame == s || old_.last_frame == s))) {
    return true;
  }
  std::uint32_t back = inner.prev_frame;
  if (back == 0) {
    return false;
  }
  if (back == at || std::binary_search(dropped_starts_.begin(), dropped_starts_.end(), back)) {
    return true;
  }
  auto found =
      std::lower_bound(plan_.kept.begin(), plan_.kept.end(), back,
                       [](const KeptMessage& k, std::uint32_t o) { return k.old_offset < o; });
  return found != plan_.kept.end() && found->old_offset == back;
}

// The first frame start in [from, to) that something vouches for (above). A frame whose lengths
// claim such a frame's bytes lies about them, and never wins over it. 0 when there is none (or a
// read failed, which the walk then meets).
std::uint64_t Planner::vouched_within(BlockReader& data, std::uint32_t at, const FrameHeader& frame,
                                      std::uint64_t from, std::uint64_t to) {
  // A frame that starts inside the claimed bytes counts, wherever it ends:
  // its signature may reach past them.
  to = std::min(to + sizeof(std::uint32_t) - 1, size_);
  for (std::uint64_t s = data.find_signature(from, to); s != 0 && s + kFrameHeaderSize <= size_;
       s = data.find_signature(s + 1, to)) {
    const std::uint8_t* head = data.span(s, kFrameHeaderSize);
    if (head == nullptr) {
      return 0;
    }
    FrameHeader inner = decode_frame_header(head);
    bool known_type = inner.frame_type == kFrameNormal || inner.frame_type == kFrameFree ||
                      inner.frame_type == kFrameUpdate;
    if (known_type && vouched(static_cast<std::uint32_t>(s), inner, at, frame)) {
      return s;
    }
  }
  return 0;
}

// One frame the walk met: kept when it still reads as a message, else
// dropped (a free frame is reclaimed space). `resume` is where the search
// for the next frame goes on.
void Planner::consider(BlockReader& data, const std::uint8_t* p, std::uint32_t at,
                       const FrameHeader& frame, std::uint64_t& resume) {
  // What the old index pointed at was a message: its frame need not prove
  // it by its looks, and a type that says "free" is the damage.
  const Hint* hint = hint_at(at);
  bool holds_message = frame.frame_type == kFrameNormal || frame.frame_type == kFrameUpdate ||
                       (frame.frame_type == kFrameFree && frame.msg_length != 0 && hint != nullptr);
  if (frame.frame_type == kFrameFree && !holds_message) {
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
  if (p == nullptr) {
    // Cut off within its message header: nothing to tell of it.
    drop(at, 0, "");
    return;
  }
  // (cppcheck 2.10 takes the names below for ones of another function.)
  // cppcheck-suppress redundantInitialization
  std::uint32_t attr = get_u32(p + kAttrAt);
  std::uint32_t header_id = get_u32(p + kUmsgidAt);
  bool id_valid = (attr & kAttrUmsgidValid) != 0 && valid_umsgid(header_id);
  // cppcheck-suppress redundantInitialization
  std::uint64_t control_end = at + std::uint64_t{kFramePrefix} + frame.clen;
  // The frame's own lengths must hold whatever else is trusted: the next
  // frame is looked for where its bytes in use end.
  // cppcheck-suppress [redundantInitialization,unreadVariable]
  bool fits = holds_message && std::uint64_t{kMessageHeaderSize} + frame.clen <= frame.msg_length &&
              frame.msg_length <= frame.frame_length && control_end <= size_;
  // A frame nothing else vouches for must look like a message: the
  // signature also occurs by chance in text. (A reserved field that is not
  // zero is left to the checker's warning: nothing reads it.)
  bool looks_right =
      fits && has_nul(p + kFromAt, kNameFieldSize) && has_nul(p + kSubjectAt, kSubjectFieldSize) &&
      plausible_date(get_u32(p + kDateWrittenAt)) && plausible_date(get_u32(p + kDateArrivedAt)) &&
      ((attr & kAttrUmsgidValid) == 0 || id_valid) &&
      (frame.clen == 0 || p[kFramePrefix] == kControlStart);
  if (!fits || (hint == nullptr && !looks_right)) {
    drop(at, id_valid ? header_id : (hint != nullptr ? hint->umsgid : 0), subject_of(p));
    return;
  }
  KeptMessage kept{};
  kept.old_offset = at;
  kept.length = frame.msg_length;
  // cppcheck-suppress redundantInitialization
  std::uint64_t in_use_end = at + std::uint64_t{kFrameHeaderSize} + frame.msg_length;
  if (in_use_end > size_) {
    kept.length = static_cast<std::uint32_t>(size_ - at - kFrameHeaderSize);
    kept.flags |= kKeptShortened;
    ++plan_.shortened_count;
    in_use_end = size_;
  }
  // Bytes the message claims that hold a frame vouched for are that frame's.
  if (std::uint64_t cut = vouched_within(data, at, frame, control_end, in_use_end); cut != 0) {
    kept.length = static_cast<std::uint32_t>(cut - at - kFrameHeaderSize);
    if ((kept.flags & kKeptShortened) == 0) {
      kept.flags |= kKeptShortened;
      ++plan_.shortened_count;
    }
    in_use_end = cut;
  }
  kept.clen = frame.clen;
  kept.old_next = frame.next_frame;
  kept.hash = name_hash(p + kToAt, kNameFieldSize) | ((attr & kAttrRead) != 0 ? kHashReadBit : 0);
  if (frame.frame_type == kFrameUpdate) {
    kept.flags |= kKeptWasUpdate;
  }
  if (hint != nullptr) {
    kept.flags |= kKeptIndexed;
  }
  if (id_valid) {
    kept.umsgid = header_id;
    kept.flags |= kKeptHeaderId;
  } else if (hint != nullptr) {
    kept.umsgid = hint->umsgid;
    kept.flags |= kKeptIndexId;
  }
  plan_.kept.push_back(kept);
  // A signature inside the message is text, not a frame.
  resume = in_use_end;
}

SalvageError Planner::walk(BlockReader& data) {
  std::uint64_t at = data.find_signature(kBaseHeaderSize, size_);
  while (at != 0 || data.error() != 0) {
    if (data.error() != 0) {
      return fail(BaseFile::kData, data.error());
    }
    if (at + kFrameHeaderSize > size_) {
      break;  // too near the end to be a frame
    }
    const std::uint8_t* head = data.span(at, kFrameHeaderSize);
    if (head == nullptr) {
      return fail(BaseFile::kData, data.error());
    }
    FrameHeader frame = decode_frame_header(head);
    std::size_t want = kFramePrefix + 1;
    std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(want, size_ - at));
    const std::uint8_t* p = have >= kFramePrefix ? data.span(at, have) : nullptr;
    if (have >= kFramePrefix && p == nullptr) {
      return fail(BaseFile::kData, data.error());
    }
    std::uint64_t resume = at + 1;
    pass_hints_before(at);
    if (next_hint_ < hints_.size() && hints_[next_hint_].offset == at) {
      ++next_hint_;  // met
    }
    consider(data, p, static_cast<std::uint32_t>(at), frame, resume);
    at = data.find_signature(resume, size_);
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
      drop(unmet_hints_[i].offset, unmet_hints_[i].umsgid, "", true);
    }
  }
  unmet_hints_ = std::vector<Hint>();
}

// Follows the old message chain through the frames kept, as far as it goes.
void Planner::mark_old_chain() {
  if (!header_trusted_) {
    return;
  }
  auto find = [&](std::uint32_t offset) -> KeptMessage* {
    auto found =
        std::lower_bound(plan_.kept.begin(), plan_.kept.end(), offset,
                         [](const KeptMessage& k, std::uint32_t o) { return k.old_offset < o; });
    return found != plan_.kept.end() && found->old_offset == offset ? &*found : nullptr;
  };
  for (KeptMessage* k = find(old_.begin_frame); k != nullptr && (k->flags & kKeptOnOldChain) == 0;
       k = find(k->old_next)) {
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
                           (k.flags & kKeptIndexed) != 0, k.old_offset);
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
      ++plan_.dropped_count;
      if (plan_.dropped.size() < keep_dropped_) {
        plan_.dropped.push_back({k.old_offset, k.umsgid, "", false});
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
  // Offsets are 32 bits: what lies beyond cannot be a frame of this base.
  plan_.old_data_size = size_;
  size_ = std::min(size_, kMaxDataSize);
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
  BlockReader data(*input_.data, size_);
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
    if (header_trusted_) {
      plan_.kept.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(old_.num_msg, size_ / kFramePrefix) + 64));
    }
  }
  if (SalvageError e = walk(data); e.code != 0) {
    return e;
  }
  report_lost_frames();
  mark_old_chain();
  settle_umsgids();
  build();
  return {};
}

// Collects output into large writes.
class Output {
 public:
  explicit Output(File& file) : file_(file) { buffer_.reserve(kWriteBuffer); }
  bool put(const std::uint8_t* data, std::size_t size) {
    if (buffer_.size() + size > kWriteBuffer && !flush()) {
      return false;
    }
    if (size > kWriteBuffer) {
      return (error_ = file_.write(reinterpret_cast<const char*>(data), size)) == 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
  }
  bool flush() {
    if (!buffer_.empty()) {
      error_ = file_.write(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
      buffer_.clear();
    }
    return error_ == 0;
  }
  int error() const { return error_; }

 private:
  File& file_;
  std::vector<std::uint8_t> buffer_;
  int error_ = 0;
};

SalvageError write_data(const SalvagePlan& plan, File& old_data, File& new_data) {
  if (int error = old_data.seek(0); error != 0) {
    return {error, BaseFile::kData};
  }
  std::vector<std::uint32_t> rank(plan.kept.size());
  for (std::uint32_t r = 0; r < plan.chain.size(); ++r) {
    rank[plan.chain[r]] = r;
  }
  auto offset_at_rank = [&](std::int64_t r) -> std::uint32_t {
    return r < 0 || r >= static_cast<std::int64_t>(plan.chain.size())
               ? 0
               : plan.kept[plan.chain[static_cast<std::size_t>(r)]].new_offset;
  };
  BlockReader old(old_data, plan.old_data_size);
  Output out(new_data);
  std::uint8_t header[kBaseHeaderSize];
  encode_base_header(plan.header, header);
  if (!out.put(header, sizeof(header))) {
    return {out.error(), BaseFile::kData};
  }
  std::uint8_t chunk[kCopyChunk];
  for (std::size_t i = 0; i < plan.kept.size(); ++i) {
    const KeptMessage& k = plan.kept[i];
    FrameHeader frame;
    frame.next_frame = offset_at_rank(std::int64_t{rank[i]} + 1);
    frame.prev_frame = offset_at_rank(std::int64_t{rank[i]} - 1);
    frame.frame_length = frame.msg_length = k.length;
    frame.clen = k.clen;
    std::uint8_t frame_bytes[kFrameHeaderSize];
    encode_frame_header(frame, frame_bytes);
    if (!out.put(frame_bytes, sizeof(frame_bytes))) {
      return {out.error(), BaseFile::kData};
    }
    std::uint64_t from = std::uint64_t{k.old_offset} + kFrameHeaderSize;
    for (std::uint32_t done = 0; done < k.length;) {
      std::size_t n = std::min<std::size_t>(kCopyChunk, k.length - done);
      const std::uint8_t* p = old.span(from + done, n);
      if (p == nullptr) {
        return {old.error() != 0 ? old.error() : EIO, BaseFile::kData};
      }
      std::memcpy(chunk, p, n);
      // A header that says it holds the UMSGID holds the one kept: a fresh one
      // given to a duplicate, or the index's where the header's was no UMSGID.
      if (done == 0 && (get_u32(chunk) & kAttrUmsgidValid) != 0) {
        put_u32(chunk + (kUmsgidAt - kFrameHeaderSize), k.umsgid);
      }
      if (!out.put(chunk, n)) {
        return {out.error(), BaseFile::kData};
      }
      done += static_cast<std::uint32_t>(n);
    }
  }
  if (!out.flush()) {
    return {out.error(), BaseFile::kData};
  }
  return {};
}

}  // namespace

SalvageError plan_salvage(const BaseInput& input, std::size_t keep_dropped, SalvagePlan& plan) {
  plan = SalvagePlan();
  Planner planner(input, keep_dropped, plan);
  return planner.run();
}

SalvageError write_salvaged(const SalvagePlan& plan, File& old_data, const SalvageOutput& out) {
  if (SalvageError e = write_data(plan, old_data, *out.new_data); e.code != 0) {
    return e;
  }
  Output index(*out.new_index);
  for (std::uint32_t position : plan.chain) {
    const KeptMessage& k = plan.kept[position];
    std::uint8_t record[kIndexRecordSize];
    encode_index_record({k.new_offset, k.umsgid, k.hash}, record);
    if (!index.put(record, sizeof(record))) {
      return {index.error(), BaseFile::kIndex};
    }
  }
  if (!index.flush()) {
    return {index.error(), BaseFile::kIndex};
  }
  if (out.old_lastread == nullptr || out.new_lastread == nullptr) {
    return {};
  }
  // Every whole slot, as it was: the UMSGIDs they hold are kept too.
  std::uint64_t whole = plan.old_lastread_size - plan.old_lastread_size % kLastreadSlotSize;
  BlockReader lastread(*out.old_lastread, whole);
  Output copy(*out.new_lastread);
  for (std::uint64_t at = 0; at < whole;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, whole - at));
    const std::uint8_t* p = lastread.span(at, n);
    if (p == nullptr) {
      return {lastread.error() != 0 ? lastread.error() : EIO, BaseFile::kLastread};
    }
    if (!copy.put(p, n)) {
      return {copy.error(), BaseFile::kLastread};
    }
    at += n;
  }
  if (!copy.flush()) {
    return {copy.error(), BaseFile::kLastread};
  }
  return {};
}

}  // namespace areareap::squish
