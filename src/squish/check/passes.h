// The check's own room: what the passes over a base share. The check is
// one Checker; each of its passes lives in a file of its own, opening with
// what it checks:
//   checker.cpp   the header, the order of the passes, starting again
//   frames.cpp    the walk over the frames in the order of the file
//   chains.cpp    the message chain with the index, the free chain,
//                 the frames on neither
//   index.cpp     the index past the messages, the lastread file
// over the table of what the walk keeps of each frame (frame_table.h).
#ifndef AREAREAP_SQUISH_CHECK_PASSES_H_
#define AREAREAP_SQUISH_CHECK_PASSES_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "squish/check/checker.h"
#include "squish/check/frame_table.h"
#include "squish/check/free_chain.h"
#include "squish/format/block_reader.h"
#include "squish/format/format.h"
#include "squish/format/frame_facts.h"

namespace areareap::squish::check {

// The hash taken on into the subject, for the rare addressee without NUL.
struct JoinedHash {
  std::uint32_t offset;
  std::uint32_t hash;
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
  // A link to no frame of the table, while free frames were left out of it:
  // it may name one of them, so the pass gives way (true) instead of
  // finding a fault.
  bool gives_way_at_missing_frame() {
    if (free_chain_.count() == 0) {
      return false;
    }
    gave_way_ = true;
    return true;
  }
  // The one decision to start again keeping every frame, asked after each
  // pass that may give way: the pass gave way, or (judged once, when the
  // walk is over) the free frames it left out do not make one clean chain.
  bool must_start_again() {
    if (!gave_way_ && !free_chain_judged_ && free_chain_.count() != 0) {
      free_chain_judged_ = true;
      gave_way_ = !free_chain_.holds();
    }
    return gave_way_;
  }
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
  // Set where the pass that leaves free frames out meets what it cannot
  // tell from one of them; `must_start_again` reads it.
  bool gave_way_ = false;
  bool free_chain_judged_ = false;
  bool stop_ = false;  // the verdict is known and is all that is wanted
};

}  // namespace areareap::squish::check

#endif  // AREAREAP_SQUISH_CHECK_PASSES_H_
