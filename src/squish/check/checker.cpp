// The check of a base: its header first, then the passes in order (the
// walk over the frames, the chains, the index and the lastread file); and
// the one place that decides to start again keeping every frame.
#include "squish/check/checker.h"

#include <utility>

#include "squish/check/passes.h"

namespace areareap::squish {
namespace check {

// False means the check cannot go on: the header could not be read, or the file is no base. A
// header that merely breaks rules gives findings and true. Also sets end_ and readies the frame
// table and free chain, so it must run before walk_frames.
bool Checker::check_header(BlockReader& data) {
  const std::uint8_t* p = data.span(0, kBaseHeaderSize);
  if (p == nullptr) {
    return fail(BaseFile::kData, data.error());
  }
  header_ = decode_base_header(p);
  const BaseHeader& h = header_;
  // One wrong size is a finding; only both wrong together make the file no base at all.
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
  if (h.uid <= h.num_msg) {
    add(Rule::kUidTooLow, 0, h.uid, h.num_msg);
  }
  // Both ends must be 0 exactly when the message count is 0: a count of 0 with begin_frame 256 is
  // a finding, and so is a count of 3 with last_frame 0.
  if ((h.begin_frame == 0) != (h.num_msg == 0) || (h.last_frame == 0) != (h.num_msg == 0)) {
    add(Rule::kMessageChainEnds, 0, h.begin_frame, h.last_frame, h.num_msg);
  }
  if ((h.free_frame == 0) != (h.last_free_frame == 0)) {
    add(Rule::kFreeChainEnds, 0, h.free_frame, h.last_free_frame);
  }
  // The test against 0 keeps a header with both uid and high_water 0 from being reported here.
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
  // The walk stops at whichever comes first: with end_frame 5000 in a file of 4000 bytes, end_ is
  // 4000.
  end_ = std::min<std::uint64_t>(h.end_frame, data_size_);
  frames_.expect(data_size_);
  free_chain_ = FreeChain(h.free_frame, h.last_free_frame);
  free_chain_.expect_large(data_size_ >= FrameTable::kLargeBase);
  return true;
}

// False only asks check_base for a second pass that keeps every frame. Errors and an early stop
// return true, with the outcome in report_.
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
  if (must_start_again()) {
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
    // Whole records only: a partial one at the end is reported above but not counted.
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
    // Asked again because the message chain may name a frame that the walk left out of the table.
    if (must_start_again()) {
      return false;
    }
    // Left-out free frames are not in the table, so walk_free_chain would take their offsets for
    // no frames.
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

}  // namespace check

CheckReport check_base(const BaseInput& input, std::size_t keep) {
  CheckReport report;
  if (input.keep_every_frame) {
    check::Checker(input, keep, report, check::Pass::kEveryFrame).run();
    return report;
  }
  if (check::Checker(input, keep, report, check::Pass::kCleanFreeChain).run()) {
    return report;
  }
  // Read again from the start, keeping every frame.
  report = CheckReport{};
  // BlockReader seeks only to go back, so a new one reads on from where the first pass left the
  // file. A null file is skipped.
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
  check::Checker(input, keep, report, check::Pass::kEveryFrame).run();
  return report;
}

}  // namespace areareap::squish
