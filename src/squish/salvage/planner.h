// The salvage's planner: what its parts share. The plan is one Planner;
// each part lives in a file of its own, opening with what it does:
//   plan.cpp     the order of the parts, and what is dropped
//   find.cpp     the old index's hints, and the walk that finds frames
//   judge.cpp    judging a frame: its proof, mended, rebuilt, kept
//   umsgids.cpp  the old chain, UMSGIDs settled, lost frames named
//   build.cpp    the new file's layout: subjects, room, offsets
#ifndef AREAREAP_SQUISH_SALVAGE_PLANNER_H_
#define AREAREAP_SQUISH_SALVAGE_PLANNER_H_

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "squish/format/block_reader.h"
#include "squish/format/frame_facts.h"
#include "squish/salvage/salvage.h"

namespace areareap::squish::salvage {

// An old index record's hint: the UMSGID it gave the frame at this offset.
struct Hint {
  std::uint32_t offset;
  std::uint32_t umsgid;
};

// A kept message's UMSGID: its header's when the header says it holds one,
// else the one the old index's record for it gives; and whether the old
// index knew the message at all.
inline void take_umsgid(KeptMessage& kept, bool header_says, std::uint32_t header_umsgid,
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
  // It was kept as a message: only such a frame's links say that the frame
  // they name is a message too (a free frame's say it is free, and a frame
  // that could not be kept says nothing).
  bool message = false;
};

// Whether a frame header says its frame holds a message.
inline bool message_frame(const FrameHeader& frame) {
  return holds_message(frame.frame_type) && frame.msg_length != 0;
}

// The points of proof that a frame starts where it does (Planner::proof):
// a link from a neighbour on the message chain, an old index record or an
// end of the old header's chain, a length that lands on the next frame, a
// back link to a frame start that nothing confirms. A frame needs the
// points of a claim to end a frame whose header is made anew.
constexpr int kLinkPoints = 3;
constexpr int kIndexPoints = 2;
constexpr int kTilePoints = 1;
constexpr int kBackPoints = 1;
constexpr int kClaimPoints = 4;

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
  bool mendable(BlockReader& data, std::uint64_t at, const FrameFacts& facts,
                const Hint* hint) const;
  bool led_to(std::uint64_t at, std::uint32_t prev) const;
  bool links_back(BlockReader& data, std::uint64_t at, std::uint32_t next) const;
  bool judge_damaged(BlockReader& data, std::uint64_t at, const FrameFacts& facts, const Hint* hint,
                     FrameHeader& judged);
  bool rebuild(BlockReader& data, std::uint64_t at, const Hint* hint, std::uint64_t next,
               std::uint64_t& resume);
  // Where a frame whose header is gone ends, and what is there.
  struct RebuiltEnd {
    std::uint64_t end;
    enum Kind : std::uint8_t {
      kLinksBack,   // a frame that links back to it
      kFrameStart,  // another frame's start
      kBound,       // the old end of the frames, or of the file
    } kind;
  };
  RebuiltEnd rebuilt_end(BlockReader& data, std::uint64_t at);
  void consider(BlockReader& data, std::uint64_t at, const FrameFacts& facts, const Hint* hint,
                bool mended, std::uint64_t& resume);
  std::uint64_t reclaim(BlockReader& data, std::uint64_t at, const FrameHeader& frame);
  std::uint64_t keep(BlockReader& data, std::uint64_t at, const FrameFacts& facts,
                     const FrameHeader& frame, const Hint* hint, bool mended);
  std::uint64_t pass_empty_free_frames(BlockReader& data, std::uint64_t from);
  int proof(BlockReader& data, std::uint64_t at, const FrameHeader& frame, std::uint64_t outer,
            std::uint32_t outer_next) const;
  int proof_besides_back_link(BlockReader& data, std::uint64_t at, FrameHeader frame) const;
  std::uint64_t claimed_within(BlockReader& data, std::uint64_t at, const FrameHeader& frame,
                               std::uint64_t from, std::uint64_t to, int own);
  const KeptMessage* kept_at(std::uint64_t offset) const;
  bool tiles(BlockReader& data, std::uint64_t end) const;
  void drop(const DroppedMessage& d);
  void report_lost_frames();
  void report_unkept_links(BlockReader& data);
  void pass_hints_before(std::uint64_t offset) {
    for (; next_hint_ < hints_.size() && hints_[next_hint_].offset < offset; ++next_hint_) {
      unmet_hints_.push_back(hints_[next_hint_]);
    }
  }
  const Hint* hint_at(std::uint64_t offset) const;
  void mark_old_chain();
  void settle_umsgids();
  // What becomes of the kept messages' UMSGIDs, a bit each (a byte each
  // would cost the plan a byte a message): a fresh one (it had none, or lost
  // to another claimant), or none (the old text of a replace that
  // finished). Neither: its own.
  struct Claims {
    std::vector<bool> fresh;
    std::vector<bool> replaced;
  };
  Claims judge_claims(std::uint32_t& highest) const;
  void renumber(const Claims& claims, std::uint32_t fresh);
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
  // Back links of kept messages that name a place no message was kept at
  // (yet): the old chain leads there.
  std::vector<std::uint32_t> unkept_links_;
  // Up to here lie the bytes of a frame whose header is gone and that was
  // not made anew: a frame found in them is its text unless it proves more.
  std::uint64_t unproven_until_ = 0;
  // Where every message dropped so far was, for naming none twice.
  std::vector<std::uint64_t> named_;
  MetFrame last_met_;
};

// Adds a message, or a run of them, to the list of the dropped.
void add_dropped(std::vector<DroppedMessage>& list, std::size_t keep, const DroppedMessage& d);

}  // namespace areareap::squish::salvage

#endif  // AREAREAP_SQUISH_SALVAGE_PLANNER_H_
