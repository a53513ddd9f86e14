// The new data file's layout: each kept message's subject for the report,
// room below 4 GiB, and the new offsets and chain.
#include "squish/salvage/planner.h"

namespace areareap::squish::salvage {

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

}  // namespace areareap::squish::salvage
