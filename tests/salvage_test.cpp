// The salvage over the checker's damage cases and over the cases only a
// salvage meets: what it keeps, what it drops, and that what it writes
// checks sound with every kept message as the writer wrote it.
#include "squish/salvage.h"

#include <gtest/gtest.h>

#include "squish_bases.h"
#include "squish_damage.h"

namespace areareap::squish {
namespace {

struct Salvaged {
  SalvagePlan plan;
  BaseFiles files;
};

Salvaged salvage(const BaseFiles& in, bool with_index = true) {
  Salvaged out;
  MemoryFile data(in.data);
  MemoryFile index(in.index);
  MemoryFile lastread(in.lastread);
  BaseInput input{&data, with_index ? &index : nullptr, &lastread};
  SalvageError planned = plan_salvage(input, 100, out.plan);
  EXPECT_EQ(planned.code, 0);
  SinkFile new_data(out.files.data);
  SinkFile new_index(out.files.index);
  SinkFile new_lastread(out.files.lastread);
  MemoryFile old_lastread(in.lastread);
  SalvageError written =
      write_salvaged(out.plan, data, {&new_data, &new_index, &old_lastread, &new_lastread});
  EXPECT_EQ(written.code, 0);
  return out;
}

std::vector<std::uint32_t> umsgids_of(const BaseFiles& files) {
  std::vector<std::uint32_t> ids;
  for (std::size_t at = 0; at + kIndexRecordSize <= files.index.size(); at += kIndexRecordSize) {
    ids.push_back(
        decode_index_record(reinterpret_cast<const std::uint8_t*>(files.index.data()) + at).umsgid);
  }
  return ids;
}

// The bytes of the message whose frame is at `offset`: header, control
// information and text.
std::string message_at(const std::string& data, std::uint32_t offset, std::uint32_t length) {
  return data.substr(offset + kFrameHeaderSize, length);
}

TEST(Salvage, SoundBasesAreRebuiltWhole) {
  for (BaseKind kind : {BaseKind::kEmpty, BaseKind::kOneMessage, BaseKind::kFiveMessages,
                        BaseKind::kWithDeletions}) {
    BaseWriter writer = write_base(kind);
    BaseFiles in = writer.files({0, writer.header().uid - 1});
    Salvaged out = salvage(in);
    CheckReport report = check_files(out.files);
    EXPECT_TRUE(report.sound()) << kind_name(kind);
    EXPECT_EQ(report.damage + report.warnings, 0U) << kind_name(kind);
    EXPECT_EQ(umsgids_of(out.files), umsgids_of(in)) << kind_name(kind);
    EXPECT_EQ(out.files.lastread, in.lastread) << kind_name(kind);
    EXPECT_EQ(out.plan.dropped_count, 0U) << kind_name(kind);
    BaseHeader h = decode_base_header(bytes(out.files.data, 0));
    EXPECT_EQ(h.uid, writer.header().uid) << kind_name(kind);
  }
  // Deleted messages leave no free frame behind.
  Salvaged deletions = salvage(write_base(BaseKind::kWithDeletions).files());
  EXPECT_EQ(deletions.plan.free_frames, 1U);
  EXPECT_EQ(check_files(deletions.files).free_frames, 0U);
}

TEST(Salvage, EachDamage) {
  for (const Damage& c : damage_cases()) {
    const BaseFiles original = write_base(c.kind).files();
    BaseFiles damaged = original;
    c.damage(damaged);
    Salvaged out = salvage(damaged, c.rule != Rule::kIndexMissing);
    CheckReport report = check_files(out.files);
    EXPECT_TRUE(report.sound()) << c.name;
    EXPECT_EQ(report.damage, 0U) << c.name;
    EXPECT_EQ(umsgids_of(out.files), c.kept) << c.name;
    EXPECT_EQ(out.plan.dropped_count, static_cast<std::uint64_t>(c.dropped)) << c.name;
    if (c.rule == Rule::kRecordUmsgidMismatch) {
      continue;  // the damage is in a message's own bytes
    }
    for (const KeptMessage& k : out.plan.kept) {
      std::uint32_t full = decode_frame_header(bytes(damaged.data, k.old_offset)).msg_length;
      std::string written = message_at(original.data, k.old_offset, full).substr(0, k.length);
      EXPECT_EQ(message_at(out.files.data, k.new_offset, k.length), written)
          << c.name << ", UMSGID " << k.umsgid;
    }
  }
}

// Two frames claim one UMSGID, both on the old chain and in the old index:
// the later one keeps it, the other gets a fresh one, written into its
// header too.
TEST(Salvage, DuplicateUmsgids) {
  BaseFiles in = write_base(BaseKind::kFiveMessages).files();
  std::uint32_t fourth = message_offset(in, 3);
  edit_message(in, fourth, [](MessageHeader& m) { m.umsgid = 2; });
  edit_record(in, 3, [](IndexRecord& r) { r.umsgid = 2; });
  Salvaged out = salvage(in);
  EXPECT_TRUE(check_files(out.files).sound());
  EXPECT_EQ(umsgids_of(out.files), (std::vector<std::uint32_t>{1, 2, 3, 5, 6}));
  EXPECT_EQ(out.plan.renumbered_count, 1U);
  EXPECT_EQ(out.plan.kept[3].old_offset, fourth);
  EXPECT_EQ(out.plan.kept[3].umsgid, 2U);
  const KeptMessage& moved = out.plan.kept[1];
  EXPECT_EQ(moved.umsgid, 6U);
  EXPECT_EQ(
      decode_message_header(bytes(out.files.data, moved.new_offset + kFrameHeaderSize)).umsgid, 6U);
}

// A replace that stopped half-way: the old text (type 3) is kept as a message
// unless the new one is there too.
TEST(Salvage, UnfinishedReplace) {
  BaseWriter writer = write_base(BaseKind::kFiveMessages);
  BaseFiles alone = writer.files();
  edit_frame(alone, message_offset(alone, 1), [](FrameHeader& f) { f.frame_type = kFrameUpdate; });
  EXPECT_EQ(umsgids_of(salvage(alone).files), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));

  // The replacement was linked in; the old frame still says type 3.
  BaseFiles replaced = writer.files();
  std::uint32_t old_frame = message_offset(replaced, 1);
  std::string copy = replaced.data.substr(
      old_frame,
      kFrameHeaderSize + decode_frame_header(bytes(replaced.data, old_frame)).msg_length);
  edit_frame(replaced, old_frame, [](FrameHeader& f) { f.frame_type = kFrameUpdate; });
  replaced.data += copy;
  Salvaged out = salvage(replaced);
  EXPECT_TRUE(check_files(out.files).sound());
  EXPECT_EQ(umsgids_of(out.files), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(out.plan.dropped_count, 1U);
  EXPECT_NE(out.plan.kept[4].old_offset, old_frame);
}

// Without the UMSGID attribute a message takes its UMSGID from the old index,
// else a fresh one above every UMSGID seen.
TEST(Salvage, UmsgidsWithoutTheAttribute) {
  BaseFiles in = write_base(BaseKind::kFiveMessages).files();
  for (std::size_t k : {1, 2}) {
    edit_message(in, message_offset(in, k), [](MessageHeader& m) { m.attr &= ~kAttrUmsgidValid; });
  }
  edit_record(in, 2, [](IndexRecord& r) { r.ofs = 0; });
  Salvaged out = salvage(in);
  EXPECT_TRUE(check_files(out.files).sound());
  EXPECT_EQ(umsgids_of(out.files), (std::vector<std::uint32_t>{1, 2, 4, 5, 6}));
}

// The attribute says the header holds the UMSGID, but the field is no UMSGID:
// the index's is kept and written into the header, or the base would not
// check sound.
TEST(Salvage, UmsgidAttributeWithoutAUmsgid) {
  BaseFiles in = write_base(BaseKind::kFiveMessages).files();
  edit_message(in, message_offset(in, 2), [](MessageHeader& m) { m.umsgid = 0; });
  Salvaged out = salvage(in);
  EXPECT_TRUE(check_files(out.files).sound());
  EXPECT_EQ(umsgids_of(out.files), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  const KeptMessage& third = out.plan.kept[2];
  EXPECT_EQ(
      decode_message_header(bytes(out.files.data, third.new_offset + kFrameHeaderSize)).umsgid, 3U);
}

TEST(Salvage, LastreadKeepsEveryWholeSlot) {
  BaseFiles in = write_base(BaseKind::kOneMessage).files({1, 7});
  in.lastread += "\x03\x00";
  Salvaged out = salvage(in);
  EXPECT_EQ(out.files.lastread, in.lastread.substr(0, 8));
  EXPECT_TRUE(check_files(out.files).sound());
}

// Garbage with a frame signature in it now and then: nothing that is no
// message is taken for one.
TEST(Salvage, SignaturesByChance) {
  BaseFiles in = write_base(BaseKind::kOneMessage).files();
  std::string noise;
  for (int i = 0; i < 200; ++i) {
    noise +=
        std::string("\x53\x44\xAE\xAF", 4) + std::string(static_cast<std::size_t>(i % 37), '\xee');
  }
  in.data += noise;
  Salvaged out = salvage(in);
  EXPECT_TRUE(check_files(out.files).sound());
  EXPECT_EQ(umsgids_of(out.files), std::vector<std::uint32_t>{1});
}

}  // namespace
}  // namespace areareap::squish
