// The salvage over the checker's damage cases and over the cases only a
// salvage meets: what it keeps, what it drops, and that what it writes
// checks sound with every kept message as the writer wrote it.
#include "squish/salvage/salvage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>

#include "quoted_frames.h"
#include "short_read_file.h"
#include "sparse_file.h"
#include "squish_bases.h"
#include "squish_damage.h"

namespace areareap::squish {
namespace {

struct Salvaged {
  SalvagePlan plan;
  BaseFiles files;
};

Salvaged salvage(const BaseFiles& in, bool with_index = true, std::size_t block = kReadBlock) {
  Salvaged out;
  ShortReadFile data(in.data);
  ShortReadFile index(in.index);
  ShortReadFile lastread(in.lastread);
  ShortReadFile old_lastread(in.lastread);
  if (block == kTinyBlock) {
    for (ShortReadFile* file : {&data, &index, &lastread, &old_lastread}) {
      file->read_at_most(kShortRead);  // reads that hand over less than asked
    }
  }
  BaseInput input{&data, with_index ? &index : nullptr, &lastread, block};
  SalvageError planned = plan_salvage(input, 100, out.plan);
  EXPECT_EQ(planned.code, 0);
  MemoryFile new_data(out.files.data);
  MemoryFile new_index(out.files.index);
  MemoryFile new_lastread(out.files.lastread);
  SalvageError written =
      write_salvaged(out.plan, data, {&new_data, &new_index, &old_lastread, &new_lastread, block});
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

// Read in large blocks and in tiny ones, where every frame crosses one.
TEST(Salvage, EachDamage) {
  for (std::size_t block : kBlockSizes) {
    for (const Damage& c : damage_cases()) {
      const std::string trace = std::string(c.name) + ", block " + std::to_string(block);
      const BaseFiles original = write_base(c.kind).files();
      BaseFiles damaged = original;
      c.damage(damaged);
      Salvaged out = salvage(damaged, with_index(c), block);
      CheckReport report = check_files(out.files, true, true, block);
      EXPECT_TRUE(report.sound()) << trace;
      EXPECT_EQ(report.damage, 0U) << trace;
      EXPECT_EQ(umsgids_of(out.files), c.kept) << trace;
      EXPECT_EQ(out.plan.dropped_count, static_cast<std::uint64_t>(c.dropped)) << trace;
      if (c.rule == Rule::kRecordUmsgidMismatch || c.rule == Rule::kToUnterminated) {
        continue;  // the damage is in a message's own bytes
      }
      for (const KeptMessage& k : out.plan.kept) {
        // (As the writer wrote the frame: the damage may have taken its header.)
        std::uint32_t full = decode_frame_header(bytes(original.data, k.old_offset)).msg_length;
        std::string written = message_at(original.data, k.old_offset, full).substr(0, k.length);
        EXPECT_EQ(message_at(out.files.data, k.new_offset, k.length), written)
            << trace << ", UMSGID " << k.umsgid;
      }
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

// Two old texts of replaces claim the UMSGID of a finished message: each is
// judged against that winner, not against the other loser, and both go.
TEST(Salvage, ReplacedTwiceOver) {
  BaseFiles in = write_base(BaseKind::kFiveMessages).files();
  for (std::size_t k : {2, 3}) {
    std::uint32_t at = message_offset(in, k);
    edit_frame(in, at, [](FrameHeader& f) { f.frame_type = kFrameUpdate; });
    edit_message(in, at, [](MessageHeader& m) { m.umsgid = 2; });
  }
  Salvaged out = salvage(in);
  EXPECT_TRUE(check_files(out.files).sound());
  EXPECT_EQ(umsgids_of(out.files), (std::vector<std::uint32_t>{1, 2, 5}));
  ASSERT_EQ(out.plan.dropped.size(), 2U);
  for (const DroppedMessage& d : out.plan.dropped) {
    EXPECT_EQ(d.cause, DropCause::kReplaced);
    EXPECT_EQ(d.umsgid, 2U);
  }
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

// Eight messages with some text each, written in UMSGID order.
BaseFiles eight_messages() {
  BaseWriter writer;
  for (int i = 1; i <= 8; ++i) {
    writer.add(make_message("Sysop", "All", "Message " + std::to_string(i),
                            std::string(200 + 50 * i, static_cast<char>('a' + i)) + "\r"));
  }
  return writer.files({1, 2});
}

// A frame header with the signature and a plausible message, as text that
// quotes one or old contents of a free frame may hold.
std::string fake_frame(std::uint32_t prev) {
  std::string bytes(kFrameHeaderSize + kMessageHeaderSize, '\0');
  FrameHeader frame;
  frame.prev_frame = prev;
  frame.frame_length = frame.msg_length = kMessageHeaderSize;
  encode_frame_header(frame, reinterpret_cast<std::uint8_t*>(bytes.data()));
  return bytes;
}

// Damage that a lying length or bytes gone from the middle do: the frames
// the lying one claims, which the old index or their own links vouch for,
// are kept whole, and the liar is cut at the first of them; a signature in
// the old contents of a free frame or in a message's text is no message.
TEST(Salvage, LyingLengthsNeverCostANeighbour) {
  struct Case {
    const char* name;
    std::function<void(BaseFiles&)> damage;
    std::vector<std::uint32_t> kept;
    std::uint64_t dropped;
    std::uint64_t shortened;
    std::uint32_t touched;  // the UMSGID whose own bytes the damage changed
  };
  auto grow = [](std::size_t k, std::uint32_t by, bool absolute) {
    return [=](BaseFiles& f) {
      edit_frame(f, message_offset(f, k), [&](FrameHeader& h) {
        h.frame_length = absolute ? by : h.frame_length + by;
        h.msg_length = absolute ? by : h.msg_length + by;
      });
    };
  };
  const Case cases[] = {
      {"both lengths of message 3 grown by 5000",
       grow(2, 5000, false),
       {1, 2, 3, 4, 5, 6, 7, 8},
       0,
       1,
       3},
      {"both lengths of message 6 near 2^32",
       grow(5, 0xFFFFFFF0, true),
       {1, 2, 3, 4, 5, 6, 7, 8},
       0,
       1,
       6},
      {"both lengths of the last message grown",
       grow(7, 5000, false),
       {1, 2, 3, 4, 5, 6, 7, 8},
       0,
       1,
       8},
      {"100 bytes cut out of message 4",
       [](BaseFiles& f) { f.data.erase(message_offset(f, 3) + kFrameHeaderSize + 300, 100); },
       {1, 2, 3, 4, 5, 6, 7, 8},
       0,
       1,
       4},
      {"100 bytes cut out of message 4, no index",
       [](BaseFiles& f) {
         f.data.erase(message_offset(f, 3) + kFrameHeaderSize + 300, 100);
         f.index.clear();
       },
       {1, 2, 3, 4, 5, 6, 7, 8},
       0,
       1,
       4},
      {"a frame signature in message 5's text",
       [](BaseFiles& f) {
         std::string fake = fake_frame(0);
         f.data.replace(message_offset(f, 4) + kFramePrefix + 20, fake.size(), fake);
       },
       {1, 2, 3, 4, 5, 6, 7, 8},
       0,
       0,
       5},
      // A message may quote a base's bytes: frames there that link back to
      // a real one do not cut a message whose length lands on the next frame.
      {"message 5's text quotes a frame that links back to message 1",
       [](BaseFiles& f) {
         std::string fake = fake_frame(message_offset(f, 0));
         f.data.replace(message_offset(f, 4) + kFramePrefix + 20, fake.size(), fake);
       },
       {1, 2, 3, 4, 5, 6, 7, 8},
       0,
       0,
       5},
  };
  for (const Case& c : cases) {
    const BaseFiles original = eight_messages();
    BaseFiles damaged = original;
    c.damage(damaged);
    Salvaged out = salvage(damaged, !damaged.index.empty());
    EXPECT_TRUE(check_files(out.files).sound()) << c.name;
    EXPECT_EQ(umsgids_of(out.files), c.kept) << c.name;
    EXPECT_EQ(out.plan.dropped_count, c.dropped) << c.name;
    EXPECT_EQ(out.plan.shortened_count, c.shortened) << c.name;
    // Every message kept as the damaged file holds it; and every message
    // whose own frame the damage left alone exactly as written.
    for (const KeptMessage& k : out.plan.kept) {
      EXPECT_EQ(message_at(out.files.data, k.new_offset, k.length),
                message_at(damaged.data, k.old_offset, k.length))
          << c.name << ", UMSGID " << k.umsgid;
      if (k.umsgid != c.touched) {
        std::uint32_t at = message_offset(const_cast<BaseFiles&>(original), k.umsgid - 1);
        std::uint32_t length =
            decode_frame_header(bytes(const_cast<BaseFiles&>(original).data, at)).msg_length;
        EXPECT_EQ(message_at(out.files.data, k.new_offset, k.length),
                  message_at(original.data, at, length))
            << c.name << ", UMSGID " << k.umsgid;
      }
    }
  }
}

// The old contents of a free frame may hold what looks like a frame: it is
// reclaimed space, not a dropped message.
TEST(Salvage, SignatureInAFreeFrameIsNoMessage) {
  BaseWriter writer;
  std::uint32_t doomed = 0;
  for (int i = 1; i <= 5; ++i) {
    std::string text = std::string(100, 'x') + (i == 3 ? fake_frame(0) : "") + "\r";
    std::uint32_t id = writer.add(make_message("A", "B", "S" + std::to_string(i), text));
    doomed = i == 3 ? id : doomed;
  }
  ASSERT_TRUE(writer.remove(doomed));
  Salvaged out = salvage(writer.files());
  EXPECT_EQ(umsgids_of(out.files), (std::vector<std::uint32_t>{1, 2, 4, 5}));
  EXPECT_EQ(out.plan.dropped_count, 0U);
  EXPECT_EQ(out.plan.free_frames, 1U);
}

// Three deleted messages side by side, their free frames keeping the old
// message and control lengths (as some writers leave them), the middle
// one's type damaged: its neighbours on the free chain link to it both
// ways, but links from free frames say a frame is free, never that it is a
// message. The deleted message stays deleted, at every block size.
TEST(Salvage, FreeFramesNeverVouchForAMessage) {
  BaseWriter writer;
  for (int i = 1; i <= 5; ++i) {
    writer.add(make_message("A", "B", "S" + std::to_string(i), std::string(80, 'x') + "\r"));
  }
  BaseFiles whole = writer.files();
  std::vector<std::uint32_t> at;
  std::vector<FrameHeader> before;
  for (std::size_t k = 1; k <= 3; ++k) {
    at.push_back(message_offset(whole, k));
    before.push_back(decode_frame_header(bytes(whole.data, at.back())));
  }
  for (std::uint32_t umsgid : {2U, 3U, 4U}) {
    ASSERT_TRUE(writer.remove(umsgid));
  }
  BaseFiles files = writer.files();
  for (std::size_t k = 0; k < 3; ++k) {
    edit_frame(files, at[k], [&](FrameHeader& f) {
      f.msg_length = before[k].msg_length;
      f.clen = before[k].clen;
      f.frame_type = k == 1 ? 0x41 : f.frame_type;
    });
  }
  for (std::size_t block : kBlockSizes) {
    for (bool with_index : {true, false}) {
      Salvaged out = salvage(files, with_index, block);
      EXPECT_EQ(umsgids_of(out.files), (std::vector<std::uint32_t>{1, 5}))
          << block << (with_index ? " with" : " without") << " the index";
      EXPECT_TRUE(check_files(out.files).sound()) << block;
    }
  }
}

// A message whose control length lies past the end of its own bytes, and
// whose last bytes are gone (every later frame sits that much earlier than
// the index says): the next frame, which links back to it, begins inside
// what the lying lengths claim, and is kept whole; the damaged one is cut
// where it begins.
TEST(Salvage, ALyingControlLengthNeverCostsTheNextMessage) {
  BaseWriter writer;
  for (int i = 0; i < 6; ++i) {
    writer.add(make_message("From", "To", "Subject " + std::to_string(i),
                            std::string(100 + 40 * i, 't') + "\r"));
  }
  BaseFiles files = writer.files();
  const std::uint32_t victim = message_offset(files, 3);
  const std::uint32_t next = message_offset(files, 4);
  const std::uint32_t next_length = decode_frame_header(bytes(files.data, next)).msg_length;
  edit_frame(files, victim, [](FrameHeader& f) { f.clen = 0xdb; });
  constexpr std::uint32_t kCut = 63;
  files.data.erase(next - kCut, kCut);
  for (std::size_t block : kBlockSizes) {
    Salvaged out = salvage(files, true, block);
    bool whole = false;
    for (const KeptMessage& k : out.plan.kept) {
      whole = whole || (k.old_offset == next - kCut && k.length == next_length);
    }
    EXPECT_TRUE(whole) << block;
    EXPECT_EQ(umsgids_of(out.files), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6})) << block;
    EXPECT_TRUE(check_files(out.files).sound()) << block;
  }
}

// Free frames of no length (what a base whose messages were mostly deleted
// is mostly made of) are passed as any free frame is, and an old index
// record that points at one is met there, not taken for a lost message.
TEST(Salvage, EmptyFreeFramesAndAnIndexRecordAtOne) {
  BaseWriter writer;
  writer.add(make_message("A", "B", "first", "x\r"));
  writer.add(make_message("A", "B", "second", "y\r"));
  BaseFiles files = writer.files();
  auto end = static_cast<std::uint32_t>(files.data.size());
  constexpr std::uint32_t kEmpty = 5;
  for (std::uint32_t i = 0; i < kEmpty; ++i) {
    FrameHeader frame;
    frame.frame_type = kFrameFree;
    std::string bytes(kFrameHeaderSize, '\0');
    encode_frame_header(frame, reinterpret_cast<std::uint8_t*>(bytes.data()));
    files.data += bytes;
  }
  edit_header(files, [&](BaseHeader& h) { h.end_frame = end + kEmpty * kFrameHeaderSize; });
  std::string record(kIndexRecordSize, '\0');
  encode_index_record({end + 2 * kFrameHeaderSize, 99, kBlankHash},
                      reinterpret_cast<std::uint8_t*>(record.data()));
  files.index += record;
  for (std::size_t block : kBlockSizes) {
    Salvaged out = salvage(files, true, block);
    EXPECT_EQ(umsgids_of(out.files), (std::vector<std::uint32_t>{1, 2})) << block;
    EXPECT_EQ(out.plan.free_frames, kEmpty) << block;
    EXPECT_EQ(out.plan.frames_met, 2 + kEmpty) << block;
    EXPECT_EQ(out.plan.dropped_count, 0U) << block;
  }
}

// A frame header wholly gone: the message is kept with every byte after
// its header, in order, to the next frame. Where the writer counted a NUL at
// the end of its kludge lines, or wrote a lone NUL as its control
// information, that is the control information, and the text after it is
// kept too, as it was written, a NUL inside it included; else kludges and
// text are one text.
TEST(Salvage, FrameHeaderGoneIsRebuilt) {
  struct Case {
    const char* name;
    std::string control;
    bool with_index;
    std::uint32_t clen;  // of the rebuilt message
    std::uint16_t flags;
  };
  const std::string kludges = "\x01MSGID: 2:5020/1 1a2b3c4d\x01PID: test";
  const Case cases[] = {
      {"kludges, no NUL", kludges, true, 0,
       kKeptHeaderRebuilt | kKeptOnOldChain | kKeptIndexed | kKeptHeaderId},
      {"kludges ending at a NUL", kludges + std::string(1, '\0'), true,
       static_cast<std::uint32_t>(kludges.size() + 1),
       kKeptHeaderRebuilt | kKeptControlFound | kKeptOnOldChain | kKeptIndexed | kKeptHeaderId},
      {"kludges ending at a NUL, no index", kludges + std::string(1, '\0'), false,
       static_cast<std::uint32_t>(kludges.size() + 1),
       kKeptHeaderRebuilt | kKeptControlFound | kKeptOnOldChain | kKeptHeaderId},
      {"a lone NUL", std::string(1, '\0'), true, 1,
       kKeptHeaderRebuilt | kKeptControlFound | kKeptControlNul | kKeptOnOldChain | kKeptIndexed |
           kKeptHeaderId},
      {"a lone NUL, no index", std::string(1, '\0'), false, 1,
       kKeptHeaderRebuilt | kKeptControlFound | kKeptControlNul | kKeptOnOldChain | kKeptHeaderId},
  };
  for (const Case& c : cases) {
    BaseWriter writer;
    for (int i = 1; i <= 3; ++i) {
      // A NUL inside the text (after its first line), as some editors leave one.
      std::string text = "First line.\r" + std::string(i == 2 ? kLongText : 50, 'q') + "\r";
      text.insert(20, 1, '\0');
      writer.add(make_message("Sysop", "All", "Message " + std::to_string(i), text, c.control));
    }
    const BaseFiles original = writer.files();
    BaseFiles damaged = original;
    std::uint32_t second = message_offset(damaged, 1);
    damaged.data.replace(second, kFrameHeaderSize, kFrameHeaderSize, '\0');
    for (std::size_t block : kBlockSizes) {
      const std::string trace = std::string(c.name) + ", block " + std::to_string(block);
      Salvaged out = salvage(damaged, c.with_index, block);
      EXPECT_TRUE(check_files(out.files, true, true, block).sound()) << trace;
      ASSERT_EQ(umsgids_of(out.files), (std::vector<std::uint32_t>{1, 2, 3})) << trace;
      const KeptMessage& k = out.plan.kept[1];
      EXPECT_EQ(k.flags, c.flags) << trace;
      FrameHeader was = decode_frame_header(bytes(original.data, second));
      FrameHeader now = decode_frame_header(bytes(out.files.data, k.new_offset));
      EXPECT_EQ(now.clen, c.clen) << trace;
      EXPECT_EQ(now.msg_length, was.msg_length) << trace;
      EXPECT_EQ(message_at(out.files.data, k.new_offset, now.msg_length),
                message_at(original.data, second, was.msg_length))
          << trace;
    }
  }
}

// A frame whose signature alone is damaged, its lengths, links and control
// length whole: its header is used as it is (and said), not made anew, with
// or without the index, one such frame or two side by side. Two frame
// headers gone side by side with no index are too little to make either
// anew: both are named as dropped, with what their message headers say.
TEST(Salvage, ADamagedSignatureIsMendedNotRebuilt) {
  for (BaseKind kind : {BaseKind::kFiveMessages, BaseKind::kLoneNul}) {
    const BaseFiles original = write_base(kind).files();
    for (std::size_t block : kBlockSizes) {
      for (bool with_index : {true, false}) {
        for (std::size_t flipped : {1, 2}) {
          const std::string trace = std::string(kind_name(kind)) + ", block " +
                                    std::to_string(block) + (with_index ? "" : ", no index") +
                                    ", " + std::to_string(flipped) + " flipped";
          BaseFiles damaged = original;
          for (std::size_t k = 2; k < 2 + flipped; ++k) {
            damaged.data[message_offset(damaged, k) + 2] ^= 0x10;
          }
          Salvaged out = salvage(damaged, with_index, block);
          EXPECT_TRUE(check_files(out.files, true, true, block).sound()) << trace;
          ASSERT_EQ(umsgids_of(out.files), (std::vector<std::uint32_t>{1, 2, 3, 4, 5})) << trace;
          EXPECT_EQ(out.plan.shortened_count + out.plan.dropped_count, 0U) << trace;
          for (const KeptMessage& k : out.plan.kept) {
            FrameHeader was = decode_frame_header(bytes(original.data, k.old_offset));
            FrameHeader now = decode_frame_header(bytes(out.files.data, k.new_offset));
            EXPECT_EQ(now.clen, was.clen) << trace;
            EXPECT_EQ(message_at(out.files.data, k.new_offset, k.length),
                      message_at(original.data, k.old_offset, was.msg_length))
                << trace;
            bool hit = k.umsgid >= 3 && k.umsgid < 3 + flipped;
            EXPECT_EQ((k.flags & kKeptSignatureMended) != 0, hit) << trace << ", " << k.umsgid;
            EXPECT_EQ(k.flags & kKeptHeaderRebuilt, 0) << trace;
          }
        }
      }
      BaseFiles gone = original;
      for (std::size_t k : {2, 3}) {
        std::fill_n(gone.data.begin() + message_offset(gone, k), kFrameHeaderSize, '\0');
      }
      Salvaged out = salvage(gone, false, block);
      EXPECT_TRUE(check_files(out.files, true, true, block).sound()) << block;
      EXPECT_EQ(umsgids_of(out.files), (std::vector<std::uint32_t>{1, 2, 5})) << block;
      ASSERT_EQ(out.plan.dropped.size(), 2U) << block;
      for (std::size_t i = 0; i < 2; ++i) {
        const DroppedMessage& d = out.plan.dropped[i];
        EXPECT_EQ(d.offset, message_offset(gone, 2 + i)) << block;
        EXPECT_EQ(d.umsgid, 3 + i) << block;
        EXPECT_EQ(d.cause, DropCause::kHeaderGone) << block;
        EXPECT_FALSE(d.subject.empty()) << block;
      }
    }
  }
}

// A frame header gone where the old index also points inside the message
// header after it: no whole message can be made there, and what is written
// is sound.
TEST(Salvage, FrameHeaderGoneWithARecordInsideItsMessageHeader) {
  BaseFiles files = write_base(BaseKind::kFiveMessages).files();
  std::uint32_t second = message_offset(files, 1);
  files.data.replace(second, kFrameHeaderSize, kFrameHeaderSize, '\0');
  edit_record(files, 2, [&](IndexRecord& r) { r.ofs = second + 100; });
  for (std::size_t block : kBlockSizes) {
    Salvaged out = salvage(files, true, block);
    EXPECT_TRUE(check_files(out.files, true, true, block).sound()) << block;
    EXPECT_EQ(umsgids_of(out.files), (std::vector<std::uint32_t>{1, 3, 4, 5})) << block;
  }
}

// Texts that quote frames byte for byte (this base's own, another base's, an
// old copy of the quoting message, headers without a text, any frame), with
// one or two damages near the quote: no quote becomes a message, no message
// the damage left alone is cut, changed or lost, and every message lost is
// named; at both block sizes.
TEST(Salvage, QuotedFramesAreText) {
  const std::size_t kShownFailures = std::getenv("SHOW_ALL") != nullptr ? 100000 : 40;
  std::size_t cases = 0;
  std::size_t failed = 0;
  for (const quoted::Case& c : quoted::all_cases()) {
    const quoted::Made made = quoted::make(c);
    for (std::size_t block : kBlockSizes) {
      ++cases;
      Salvaged out = salvage(made.damaged, made.with_index, block);
      std::string faults = quoted::judge(made, out.plan, out.files, block);
      if (!faults.empty() && ++failed <= kShownFailures) {
        ADD_FAILURE() << quoted::describe(c) << ", block " << block << ":\n" << faults;
      }
    }
  }
  EXPECT_EQ(failed, 0U) << "of " << cases << " cases";
}

// The frame of one message, as the writer makes it, with UMSGID `id`.
std::string lone_frame(std::uint32_t id, std::size_t text) {
  BaseWriter writer;
  for (std::uint32_t i = 1; i <= id; ++i) {
    writer.add(
        make_message("Sysop", "All", "Far " + std::to_string(i), std::string(text, 'f') + "\r"));
  }
  BaseFiles files = writer.files();
  std::uint32_t at = message_offset(files, id - 1);
  FrameHeader frame = decode_frame_header(bytes(files.data, at));
  return files.data.substr(at, kFrameHeaderSize + frame.frame_length);
}

// Messages whose frames lie past 4 GiB, or cross it, are read to the real
// end of the file and kept below 4 GiB, as the checker finds them; what no
// longer fits below 4 GiB is dropped and named.
TEST(Salvage, FramesPastFourGibibytes) {
  constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;
  const BaseFiles base = write_base(BaseKind::kFiveMessages).files();
  const std::string across = lone_frame(8, 300);
  const std::string beyond = lone_frame(9, 5000);
  SparseFile data(kFourGiB + 16384);
  data.put(0, base.data);
  data.put(kFourGiB - 100, across);
  data.put(kFourGiB + 4096, beyond);
  MemoryFile index(base.index);
  SalvagePlan plan;
  ASSERT_EQ(plan_salvage({&data, &index, nullptr, kReadBlock}, 100, plan).code, 0);
  ASSERT_EQ(plan.kept.size(), 7U);
  EXPECT_EQ(old_at(plan.kept[5]), kFourGiB - 100);
  EXPECT_EQ(old_at(plan.kept[6]), kFourGiB + 4096);
  EXPECT_EQ(plan.dropped_count, 0U);
  std::string new_data;
  std::string new_index;
  MemoryFile new_data_file(new_data);
  MemoryFile new_index_file(new_index);
  ASSERT_EQ(write_salvaged(plan, data, {&new_data_file, &new_index_file, nullptr, nullptr}).code,
            0);
  BaseFiles out{new_data, new_index, ""};
  EXPECT_TRUE(check_files(out, true, false).sound());
  EXPECT_EQ(umsgids_of(out), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 8, 9}));
  EXPECT_EQ(message_at(new_data, plan.kept[6].new_offset, plan.kept[6].length),
            beyond.substr(kFrameHeaderSize));

  // A message below 4 GiB so long that the one past 4 GiB no longer fits.
  FrameHeader huge;
  huge.frame_length = huge.msg_length =
      static_cast<std::uint32_t>(kFourGiB - 256 - kFrameHeaderSize - 1000);
  std::string head = lone_frame(1, 0).substr(0, kFramePrefix);
  encode_frame_header(huge, bytes(head, 0));
  BaseHeader header;
  header.num_msg = header.high_msg = 1;
  header.uid = 2;
  header.begin_frame = header.last_frame = kBaseHeaderSize;
  header.end_frame =
      static_cast<std::uint32_t>(kBaseHeaderSize + kFrameHeaderSize + huge.frame_length);
  std::string header_bytes(kBaseHeaderSize, '\0');
  encode_base_header(header, bytes(header_bytes, 0));
  SparseFile full(kFourGiB + 16384);
  full.put(0, header_bytes + head);
  full.put(kFourGiB + 4096, beyond);
  SalvagePlan no_room;
  ASSERT_EQ(plan_salvage({&full, nullptr, nullptr, kReadBlock}, 100, no_room).code, 0);
  ASSERT_EQ(no_room.kept.size(), 1U);
  EXPECT_EQ(no_room.kept[0].umsgid, 1U);
  ASSERT_EQ(no_room.dropped.size(), 1U);
  EXPECT_EQ(no_room.dropped[0].offset, kFourGiB + 4096);
  EXPECT_EQ(no_room.dropped[0].umsgid, 9U);
  EXPECT_EQ(no_room.dropped[0].cause, DropCause::kNoRoom);
  EXPECT_EQ(no_room.dropped[0].subject, "Far 9");
  EXPECT_LE(no_room.new_data_size, kMaxDataSize);
}

}  // namespace
}  // namespace areareap::squish
