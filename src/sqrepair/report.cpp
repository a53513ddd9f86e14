// What a repair says it kept and dropped.
#include "sqrepair/report.h"

#include <algorithm>
#include <iterator>

#include "common/report.h"
#include "sqrepair/texts.h"

namespace areareap::sqrepair {
namespace {

// What a kept message's report line is said for.
constexpr std::uint16_t kKeptToSay = squish::kKeptShortened | squish::kKeptCutAtFrame |
                                     squish::kKeptTypeMended | squish::kKeptLengthRaised |
                                     squish::kKeptHeaderRebuilt | squish::kKeptSignatureMended;

// Only the data-ends cause carries a number, the old data file's size, which is why the plan is
// passed in.
std::string cause_text(const squish::SalvagePlan& plan, squish::DropCause cause) {
  switch (cause) {
    case squish::DropCause::kNotAMessage:
      return texts::kCauseNotMessage;
    case squish::DropCause::kHeaderGone:
      return texts::kCauseHeaderGone;
    case squish::DropCause::kDataEnds:
      return format(texts::kCauseDataEnds, static_cast<unsigned long long>(plan.old_data_size));
    case squish::DropCause::kReplaced:
      return texts::kCauseReplaced;
    case squish::DropCause::kNoUmsgidLeft:
      return texts::kCauseNoUmsgid;
    case squish::DropCause::kNoRoom:
      return texts::kCauseNoRoom;
  }
  // Reached only by a value outside the cases above; the dropped line then has an empty cause.
  // With no default label, a compiler that checks switches over enums can point out a cause added
  // without a text.
  return "";
}

}  // namespace

// One call prints one line, whose wording depends on whether the record stands for a run, whether
// there is a subject to show, and whether the UMSGID is known.
void Report::say_dropped(const squish::SalvagePlan& plan, const std::string& data_name,
                         const squish::DroppedMessage& d) {
  const char* name = data_name.c_str();
  std::string cause = cause_text(plan, d.cause);
  auto offset = static_cast<unsigned long long>(d.offset);
  // A run is told by its count and its first and last UMSGID; the offset and subject are left out.
  if (d.count > 1) {
    print(format(d.no_frame ? texts::kLostRun : texts::kDroppedRun, name,
                 static_cast<unsigned long long>(d.count), d.umsgid, d.last_umsgid, cause.c_str()));
  } else if (d.no_frame || d.subject.empty()) {
    // No subject can be quoted here, so the offset identifies the message, with the UMSGID added
    // unless it is 0, which stands for none.
    print(d.umsgid != 0 ? format(texts::kLost, name, offset, d.umsgid, cause.c_str())
                        : format(texts::kLostNoId, name, offset, cause.c_str()));
  } else if (d.umsgid != 0) {
    print(format(texts::kDropped, name, offset, d.umsgid, d.subject.c_str(), cause.c_str()));
  } else {
    print(format(texts::kDroppedNoId, name, offset, d.subject.c_str(), cause.c_str()));
  }
}

void Report::take_from(squish::SalvagePlan& plan) {
  // Counted before the list is emptied below; say() has no other source for this number.
  kept_count_ = plan.kept.size();
  shortened_.clear();
  std::copy_if(plan.kept.begin(), plan.kept.end(), std::back_inserter(shortened_),
               [](const squish::KeptMessage& k) { return (k.flags & kKeptToSay) != 0; });
  // Assigning a fresh vector gives the old storage back, where clear() would keep the capacity.
  plan.kept = std::vector<squish::KeptMessage>();
  plan.chain = std::vector<std::uint32_t>();
}

// A kept message whose frame the salvage had to mend or cut: what it did.
void Report::say_kept(const squish::SalvagePlan& plan, const std::string& data_name,
                      const squish::KeptMessage& k) {
  // The mendings are tested one by one, so a message with several flags gets a line for each.
  const char* name = data_name.c_str();
  unsigned long long at = squish::old_at(k);
  auto lost = static_cast<unsigned long long>(squish::bytes_lost(plan, at));
  if ((k.flags & squish::kKeptHeaderRebuilt) != 0) {
    // Where both control flags are set, the NUL wording wins.
    const char* text = (k.flags & squish::kKeptControlNul) != 0     ? texts::kHeaderRebuiltNul
                       : (k.flags & squish::kKeptControlFound) != 0 ? texts::kHeaderRebuiltControl
                                                                    : texts::kHeaderRebuilt;
    print(format(text, name, at, k.umsgid));
  }
  if ((k.flags & squish::kKeptSignatureMended) != 0) {
    print(format(texts::kSignatureMended, name, at, k.umsgid));
  }
  if ((k.flags & squish::kKeptTypeMended) != 0) {
    print(format(texts::kTypeMended, name, at, k.umsgid));
  }
  if ((k.flags & squish::kKeptLengthRaised) != 0) {
    print(format(texts::kLengthRaised, name, at, k.umsgid, k.length));
  }
  // Shortened and cut at a frame share one line at most, and shortened goes first.
  if ((k.flags & squish::kKeptShortened) != 0) {
    print(format(texts::kShortened, name, at, k.umsgid, k.length, lost,
                 static_cast<unsigned long long>(plan.old_data_size)));
  } else if ((k.flags & squish::kKeptCutAtFrame) != 0) {
    // The last number is where the kept part ends: a frame at 1000 with a length of 200 ends at
    // 1200 plus the frame header's size.
    print(format(texts::kCutAtFrame, name, at, k.umsgid, k.length, lost,
                 at + squish::kFrameHeaderSize + k.length));
  }
}

// Without take_from() first, the kept count would read 0 and no mended message would be listed.
void Report::say(const squish::SalvagePlan& plan, const HeldBase& base,
                 const std::vector<std::string>& moved, bool redone) {
  const char* name = base[kData].main.c_str();
  if (plan.had_index) {
    print(format(texts::kIndexed, base[kIndex].main.c_str(),
                 static_cast<unsigned long long>(plan.indexed),
                 static_cast<unsigned long long>(kept_count_)));
  }
  // Sums messages, not records, since one record may be a run: records of 1, 1 and 5 list 7, so a
  // dropped count of 12 leaves 5 for the line below.
  std::uint64_t listed = 0;
  for (const squish::DroppedMessage& d : plan.dropped) {
    say_dropped(plan, base[kData].main, d);
    listed += d.count;
  }
  if (plan.dropped_count > listed) {
    print(format(texts::kMoreDropped, name,
                 static_cast<unsigned long long>(plan.dropped_count - listed)));
  }
  for (const squish::KeptMessage& k : shortened_) {
    say_kept(plan, base[kData].main, k);
  }
  for (const std::string& line : moved) {
    print(line);
  }
  if (redone) {
    print(format(settings_.dry_run() ? texts::kWouldRedo : texts::kRedone, base.area().c_str()));
  }
  // The sizes are unsigned, so a base that grew would wrap to a huge number; it reports 0 instead.
  // From 5000 to 4200 bytes gives 800.
  std::uint64_t reclaimed =
      plan.old_data_size > plan.new_data_size ? plan.old_data_size - plan.new_data_size : 0;
  // The shortened count is the plan's own, because shortened_ also holds messages that were only
  // mended.
  print(format(settings_.dry_run() ? texts::kWouldSummary : texts::kSummary, base.area().c_str(),
               static_cast<unsigned long long>(kept_count_),
               static_cast<unsigned long long>(plan.dropped_count),
               static_cast<unsigned long long>(plan.shortened_count),
               static_cast<unsigned long long>(plan.renumbered_count),
               static_cast<unsigned long long>(plan.free_frames),
               static_cast<unsigned long long>(reclaimed)));
  if (settings_.verbosity == Verbosity::kVerbose) {
    print(format(texts::kSizes, name, static_cast<unsigned long long>(plan.old_data_size),
                 static_cast<unsigned long long>(plan.new_data_size)));
  }
}

}  // namespace areareap::sqrepair
