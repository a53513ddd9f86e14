// The salvage's plan: the walk over the old data file that decides which
// frames are messages to keep, under which UMSGIDs, and what is dropped.
// Here the order of its parts, and the list of what is dropped.
#include "squish/salvage/salvage.h"

#include "squish/salvage/planner.h"

namespace areareap::squish {
namespace salvage {
namespace {

// A run goes on when the message follows the last listed one with the
// same cause and neither has a subject to show.
bool extends(const DroppedMessage& run, const DroppedMessage& d) {
  return run.cause == d.cause && run.no_frame == d.no_frame && run.subject.empty() &&
         d.subject.empty();
}

}  // namespace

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
  named_.push_back(d.offset);
  ++plan_.dropped_count;
  add_dropped(plan_.dropped, keep_dropped_, d);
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
  report_unkept_links(data);
  if (data.error() != 0) {
    return fail(BaseFile::kData, data.error());
  }
  mark_old_chain();
  settle_umsgids();
  make_room();
  read_subjects();
  build();
  return {};
}

}  // namespace salvage

SalvageError plan_salvage(const BaseInput& input, std::size_t keep_dropped, SalvagePlan& plan) {
  plan = SalvagePlan();
  salvage::Planner planner(input, keep_dropped, plan);
  return planner.run();
}

}  // namespace areareap::squish
