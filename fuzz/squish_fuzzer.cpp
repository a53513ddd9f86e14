// The checker over any bytes as a base's three files: it never crashes,
// never reads outside them (AddressSanitizer) and gives the same verdict
// read in large blocks and in tiny ones, leaving the free frames out of its
// table or keeping every frame (the same findings, word for word), and the same
// verdict when it stops at the first damage; the salvage of the same bytes never
// crashes either, plans the same at both block sizes, and what it writes
// checks sound. Whatever the checker calls sound holds at most one message
// off its chain that the salvage would keep (an interrupted append). And the other way round: any
// base the writer produces from the input, taken as a script of messages to add and delete, checks
// sound with no finding at all. And a sound base with the input written over one message's frame
// (its header, lengths and links included) or cut out of it: the salvage keeps every other message
// whose own frame is intact and whose neighbours' links to it are. And, built as
// squish_spread_fuzzer, a small sound base spread over a sparse file of up to 4 GiB and past it:
// sound, and kept whole at its offsets. And a base whose text quotes a frame, or part of one, with
// one or two damages near it: no quote becomes a message, no undamaged message is cut, changed or
// lost, and every message lost is named.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quoted_frames.h"
#include "sparse_file.h"
#include "spread_base.h"
#include "squish/check/checker.h"
#include "squish/salvage/salvage.h"
#include "squish/writer/base_writer.h"
#include "squish_bases.h"

namespace {

using namespace areareap::squish;
using areareap::MemoryFile;
using areareap::SparseFile;

#define require(c) require_at((c), __LINE__)
void require_at(bool condition, int line) {
  if (!condition) {
    std::fprintf(stderr, "REQUIRE FAILED at line %d\n", line);
    std::abort();
  }
}

CheckReport check(const std::string& data, const std::string* index, const std::string* lastread,
                  std::size_t block = kReadBlock, bool every_frame = false) {
  MemoryFile d(data);
  MemoryFile i(index != nullptr ? *index : "");
  MemoryFile l(lastread != nullptr ? *lastread : "");
  BaseInput input{&d, index != nullptr ? &i : nullptr, lastread != nullptr ? &l : nullptr, block,
                  every_frame};
  return check_base(input, 25);
}

SalvagePlan plan_at(const std::string& data, const std::string* index, std::size_t block) {
  MemoryFile d(data);
  MemoryFile i(index != nullptr ? *index : "");
  SalvagePlan planned;
  require(plan_salvage({&d, index != nullptr ? &i : nullptr, nullptr, block}, 10, planned).code ==
          0);
  return planned;
}

bool same_plan(const SalvagePlan& a, const SalvagePlan& b) {
  if (a.kept.size() != b.kept.size() || a.dropped_count != b.dropped_count ||
      a.new_data_size != b.new_data_size) {
    return false;
  }
  for (std::size_t k = 0; k < a.kept.size(); ++k) {
    if (a.kept[k].old_offset != b.kept[k].old_offset || a.kept[k].length != b.kept[k].length ||
        a.kept[k].umsgid != b.kept[k].umsgid || a.kept[k].hash != b.kept[k].hash) {
      return false;
    }
  }
  return true;
}

// Bytes as three files: two lengths, then the index, the lastread file and
// the data file.
void check_bytes(const std::uint8_t* data, std::size_t size) {
  if (size < 5) {
    return;
  }
  std::size_t index_size = std::min<std::size_t>(get_u16(data + 1), size - 5);
  std::size_t lastread_size = std::min<std::size_t>(get_u16(data + 3), size - 5 - index_size);
  const char* p = reinterpret_cast<const char*>(data + 5);
  std::string index(p, index_size);
  std::string lastread(p + index_size, lastread_size);
  std::string base(p + index_size + lastread_size, size - 5 - index_size - lastread_size);
  bool with_index = (data[0] & 2) != 0;
  bool with_lastread = (data[0] & 4) != 0;
  CheckReport first =
      check(base, with_index ? &index : nullptr, with_lastread ? &lastread : nullptr);
  CheckReport second = check(base, with_index ? &index : nullptr,
                             with_lastread ? &lastread : nullptr, kTinyBlock, true);
  require(first.error == second.error && first.damage == second.damage &&
          first.warnings == second.warnings && first.findings.size() == second.findings.size() &&
          first.messages == second.messages && first.free_frames == second.free_frames);
  MemoryFile verdict_data(base);
  MemoryFile verdict_index(index);
  MemoryFile verdict_lastread(lastread);
  BaseInput verdict{&verdict_data, with_index ? &verdict_index : nullptr,
                    with_lastread ? &verdict_lastread : nullptr};
  verdict.verdict_only = true;
  require(check_base(verdict, 0).sound() == first.sound());
  require(first.findings.size() <= 25);
  for (std::size_t k = 0; k < first.findings.size(); ++k) {
    std::string text = describe(first.findings[k], "a.sqd", "a.sqi", "a.sql");
    require(!text.empty() && text == describe(second.findings[k], "a.sqd", "a.sqi", "a.sql"));
  }

  MemoryFile old_data(base);
  MemoryFile old_index(index);
  MemoryFile old_lastread(lastread);
  BaseInput input{&old_data, with_index ? &old_index : nullptr,
                  with_lastread ? &old_lastread : nullptr};
  SalvagePlan plan;
  require(plan_salvage(input, 10, plan).code == 0);
  require(same_plan(plan, plan_at(base, with_index ? &index : nullptr, kTinyBlock)));
  if (first.sound()) {
    std::size_t off_chain = 0;
    for (const KeptMessage& k : plan.kept) {
      off_chain += (k.flags & kKeptOnOldChain) == 0 ? 1 : 0;
    }
    require(off_chain <= 1);
  }
  BaseFiles out;
  MemoryFile new_data(out.data);
  MemoryFile new_index(out.index);
  MemoryFile new_lastread(out.lastread);
  MemoryFile lastread_again(lastread);
  require(write_salvaged(plan, old_data,
                         {&new_data, &new_index, with_lastread ? &lastread_again : nullptr,
                          with_lastread ? &new_lastread : nullptr, kTinyBlock})
              .code == 0);
  CheckReport repaired = check(out.data, &out.index, with_lastread ? &out.lastread : nullptr);
  require(repaired.error == CheckError::kNone && repaired.damage == 0);
  require(repaired.messages == plan.kept.size());
}

// Bytes as a script for the writer.
void write_and_check(const std::uint8_t* data, std::size_t size) {
  BaseWriter writer;
  std::vector<std::uint32_t> live;
  for (std::size_t i = 1; i + 2 < size; i += 3) {
    std::uint8_t op = data[i];
    if (op % 4 == 0 && !live.empty()) {
      std::size_t k = data[i + 1] % live.size();
      require(writer.remove(live[k]));
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
      continue;
    }
    std::string to(static_cast<std::size_t>(data[i + 1] % 40), static_cast<char>(data[i + 2] | 1));
    Message m = make_message("From", to, "Subject", std::string(data[i + 2], 't'),
                             op % 3 == 0 ? "\x01MSGID: 1:2/3 4" : "");
    if ((op & 0x10) != 0) {
      m.header.attr |= kAttrRead;
    }
    live.push_back(writer.add(m));
  }
  std::vector<std::uint32_t> lastread = {0, writer.header().uid - 1};
  BaseFiles files = writer.files(lastread);
  CheckReport report = check(files.data, &files.index, &files.lastread);
  require(report.error == CheckError::kNone && report.damage == 0 && report.warnings == 0);
  require(report.messages == live.size());
}

// Bytes as damage to one frame of a sound base of six messages: which
// message, whether the index is there, how many bytes to cut out of it, then
// (place, byte) pairs written over it.
void damage_one_frame(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kMessages = 6;
  if (size < 4) {
    return;
  }
  BaseWriter writer;
  for (std::size_t i = 0; i < kMessages; ++i) {
    writer.add(make_message("From", "To", "Subject " + std::to_string(i),
                            std::string(100 + 40 * i, 't') + "\r"));
  }
  BaseFiles files = writer.files();
  std::vector<std::uint32_t> at(kMessages);
  std::vector<std::uint32_t> length(kMessages);
  for (std::size_t k = 0; k < kMessages; ++k) {
    at[k] = decode_index_record(bytes(files.index, k * kIndexRecordSize)).ofs;
    length[k] = decode_frame_header(bytes(files.data, at[k])).msg_length;
  }
  std::size_t victim = data[1] % kMessages;
  bool with_index = (data[2] & 1) != 0;
  std::uint32_t frame_size = kFrameHeaderSize + length[victim];
  for (std::size_t i = 4; i + 1 < size; i += 2) {
    files.data[at[victim] + data[i] % frame_size] = static_cast<char>(data[i + 1]);
  }
  // Bytes cut out of its text shift every later frame: only the ones
  // before it stay where the index says.
  std::size_t cut = std::min<std::size_t>(data[3] % 64, length[victim] - kMessageHeaderSize);
  if (cut != 0) {
    files.data.erase(at[victim] + frame_size - cut, cut);
    for (std::size_t k = victim + 1; k < kMessages; ++k) {
      at[k] -= static_cast<std::uint32_t>(cut);
    }
  }
  SalvagePlan plan = plan_at(files.data, with_index ? &files.index : nullptr, kReadBlock);
  require(same_plan(plan, plan_at(files.data, with_index ? &files.index : nullptr, kTinyBlock)));
  for (std::size_t k = 0; k < kMessages; ++k) {
    if (k == victim) {
      continue;
    }
    bool found = false;
    for (const KeptMessage& kept : plan.kept) {
      found = found || (kept.old_offset == at[k] && kept.length == length[k]);
    }
    require(found);
  }
}

// Bytes as a small sound base spread over a sparse file of up to 4 GiB and
// more: a tail length (the first byte's top bit), the free chain's order,
// then per frame a kind and a slack, the slack of each
// frame in steps of 16 MiB, as much as stays below 4 GiB, and a tail past
// the frames of 1 GiB or none (past 4 GiB too). The checker finds it sound,
// with every frame where it is, in both of its table modes; the salvage
// keeps every message at its offset, and what it writes checks sound.
void spread_and_check(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kMostFrames = 8;
  if (size < 4) {
    return;
  }
  std::vector<SpreadFrame> frames;
  std::vector<std::size_t> free_positions;
  std::uint64_t room = kMaxDataSize - kBaseHeaderSize;
  std::uint32_t umsgid = 0;
  for (std::size_t i = 2; i + 1 < size && frames.size() < kMostFrames; i += 2) {
    std::uint8_t kind = data[i];
    SpreadFrame frame;
    if (kind % 3 == 0) {
      frame = spread_free(16 + kind);
    } else {
      umsgid += 1 + kind % 5;
      // Now and then longer than a read block.
      frame = spread_message(umsgid, (kind & 0x80) != 0 ? kReadBlock + kind : kind * 7U);
    }
    std::uint64_t own = kFrameHeaderSize + std::uint64_t{frame.frame_length};
    if (own > room) {
      break;
    }
    room -= own;
    std::uint64_t slack = std::min<std::uint64_t>(std::uint64_t{data[i + 1]} << 24, room);
    frame.frame_length += static_cast<std::uint32_t>(slack);
    room -= slack;
    if (!frame.message) {
      free_positions.push_back(frames.size());
    }
    frames.push_back(frame);
  }
  // The free chain in an order the input picks: each frame in turn moves to
  // the head or stays.
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < free_positions.size(); ++k) {
    bool to_head = ((data[1] >> (k % 8)) & 1) != 0;
    order.insert(to_head ? order.begin() : order.end(), free_positions[k]);
  }
  SpreadBase spread = spread_base(frames, order);
  std::uint64_t end = spread.size;
  spread.size += (std::uint64_t{data[0]} >> 7) << 30;
  SparseFile sparse(spread.size);
  for (const auto& [at, bytes] : spread.patches) {
    sparse.put(at, bytes);
  }
  std::size_t messages = frames.size() - free_positions.size();
  for (bool every_frame : {false, true}) {
    (void)sparse.seek(0);
    MemoryFile index(spread.index);
    CheckReport report = check_base({&sparse, &index, nullptr, kReadBlock, every_frame}, 25);
    require(report.error == CheckError::kNone && report.damage == 0);
    require(report.messages == messages && report.free_frames == free_positions.size());
    require(report.warnings == (spread.size > end ? 1U : 0U));
  }
  (void)sparse.seek(0);
  MemoryFile index(spread.index);
  SalvagePlan plan;
  require(plan_salvage({&sparse, &index, nullptr, kReadBlock}, 10, plan).code == 0);
  require(plan.kept.size() == messages && plan.dropped_count == 0);
  std::size_t k = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].message) {
      require(old_at(plan.kept[k]) == spread.offsets[i] && plan.kept[k].umsgid == frames[i].umsgid);
      ++k;
    }
  }
  BaseFiles out;
  MemoryFile new_data(out.data);
  MemoryFile new_index(out.index);
  (void)sparse.seek(0);
  require(write_salvaged(plan, sparse, {&new_data, &new_index, nullptr, nullptr}).code == 0);
  CheckReport repaired = check(out.data, &out.index, nullptr);
  require(repaired.error == CheckError::kNone && repaired.damage == 0);
  require(repaired.messages == messages);
}

}  // namespace

// Bytes as a case of quoted frames: the quote, its place, two damages (the
// second left out where it cannot stand with the first), the seed, the
// control information, and the part of the frame quoted.
void quoted_case(const std::uint8_t* data, std::size_t size) {
  if (size < 12) {
    return;
  }
  quoted::Case c;
  c.quote = quoted::kQuotes[data[1] % std::size(quoted::kQuotes)];
  c.place = quoted::kPlaces[data[2] % std::size(quoted::kPlaces)];
  c.first = static_cast<quoted::Hurt>(data[3] % (std::size(quoted::kHurts) + 1));
  c.second = static_cast<quoted::Hurt>(data[4] % (std::size(quoted::kHurts) + 1));
  if (!quoted::compatible(c.first, c.second)) {
    c.second = quoted::Hurt::kNone;
  }
  c.seed = get_u16(data + 5);
  c.lone_nul = (data[7] & 1) != 0;
  c.quote_from = get_u16(data + 8);
  c.quote_length = get_u16(data + 10) == 0 ? ~std::uint32_t{0} : get_u16(data + 10);
  const quoted::Made made = quoted::make(c);
  for (std::size_t block : kBlockSizes) {
    const std::string* index = made.with_index ? &made.damaged.index : nullptr;
    SalvagePlan plan = plan_at(made.damaged.data, index, block);
    MemoryFile old_data(made.damaged.data);
    BaseFiles out;
    MemoryFile new_data(out.data);
    MemoryFile new_index(out.index);
    require(write_salvaged(plan, old_data, {&new_data, &new_index, nullptr, nullptr, block}).code ==
            0);
    std::string faults = quoted::judge(made, plan, out, block);
    if (!faults.empty()) {
      std::fprintf(stderr, "%s, block %zu:\n%s", quoted::describe(c).c_str(), block,
                   faults.c_str());
    }
    require(faults.empty());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The slow mode (it reads gigabytes of zeros) runs as a target of its
  // own, with a time of its own, so that it leaves the others their pace.
#ifdef AREAREAP_SPREAD_FUZZER
  constexpr bool kSpread = true;
#else
  constexpr bool kSpread = false;
#endif
  if (kSpread) {
    spread_and_check(data, size);
    return 0;
  }
  if (size > 0 && (data[0] & 1) != 0) {
    write_and_check(data, size);
  } else if (size > 0 && (data[0] & 8) != 0) {
    damage_one_frame(data, size);
  } else if (size > 0 && (data[0] & 0x10) != 0) {
    quoted_case(data, size);
  } else {
    check_bytes(data, size);
  }
  return 0;
}
