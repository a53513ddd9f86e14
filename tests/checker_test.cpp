// The checker over bases the writer produced, each damaged in one way: the
// rule it must name, and whether the base still counts as sound.
#include "squish/checker.h"

#include <gtest/gtest.h>

#include <functional>

#include "squish_bases.h"

namespace areareap::squish {
namespace {

TEST(Checker, WrittenBasesAreSoundWithoutAFinding) {
  for (BaseKind kind : {BaseKind::kEmpty, BaseKind::kOneMessage, BaseKind::kFiveMessages,
                        BaseKind::kWithDeletions}) {
    BaseWriter writer = write_base(kind);
    CheckReport report = check_files(writer.files({0, writer.header().uid - 1}));
    EXPECT_TRUE(report.sound()) << kind_name(kind);
    EXPECT_EQ(report.damage + report.warnings, 0U) << kind_name(kind);
    EXPECT_EQ(report.messages, writer.header().num_msg) << kind_name(kind);
  }
  CheckReport deletions = check_files(write_base(BaseKind::kWithDeletions).files());
  EXPECT_EQ(deletions.messages, 4U);
  EXPECT_EQ(deletions.free_frames, 1U);
}

struct Damage {
  const char* name;
  BaseKind kind;
  std::function<void(BaseFiles&)> damage;
  Rule rule;
  bool sound;  // still sound: the rule is a warning
};

TEST(Checker, EachRule) {
  using K = BaseKind;
  const Damage cases[] = {
      // The header.
      {"header length", K::kOneMessage,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.len = 255; }); },
       Rule::kHeaderLength, false},
      {"frame header size", K::kOneMessage,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.sz_sqhdr = 32; }); },
       Rule::kFrameHeaderSize, false},
      {"highest message", K::kFiveMessages,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.high_msg = 4; }); },
       Rule::kHighMessage, false},
      {"next UMSGID at the count", K::kOneMessage,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.uid = 1; }); }, Rule::kUidTooLow,
       false},
      {"no chain start with messages", K::kFiveMessages,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.begin_frame = 0; }); },
       Rule::kMessageChainEnds, false},
      {"one end of the free chain", K::kWithDeletions,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.last_free_frame = 0; }); },
       Rule::kFreeChainEnds, false},
      {"first link into a message", K::kFiveMessages,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.begin_frame += 4; }); },
       Rule::kBeginNotFrame, false},
      {"last link into a message", K::kFiveMessages,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.last_frame += 4; }); },
       Rule::kLastNotFrame, false},
      {"first free link past the end", K::kWithDeletions,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.free_frame = 0x7fffffff; }); },
       Rule::kFreeNotFrame, false},
      {"last message link at another message", K::kFiveMessages,
       [](BaseFiles& f) {
         std::uint32_t third = message_offset(f, 2);
         edit_header(f, [&](BaseHeader& h) { h.last_frame = third; });
       },
       Rule::kMessageChainEnd, false},
      {"message count above the chain", K::kFiveMessages,
       [](BaseFiles& f) {
         edit_header(f, [](BaseHeader& h) { h.num_msg = h.high_msg = 6; });
         f.index += std::string(12, '\0');
       },
       Rule::kMessageChainCount, false},
      {"last free link at a message", K::kWithDeletions,
       [](BaseFiles& f) {
         std::uint32_t first = message_offset(f, 0);
         edit_header(f, [&](BaseHeader& h) { h.last_free_frame = first; });
       },
       Rule::kFreeChainEnd, false},
      {"high-water mark", K::kOneMessage,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.high_water = 7; }); },
       Rule::kHighWater, true},
      {"reserved header bytes", K::kOneMessage,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.rsvd2[5] = 1; }); },
       Rule::kHeaderReserved, true},
      {"end inside the header", K::kEmpty,
       [](BaseFiles& f) { edit_header(f, [](BaseHeader& h) { h.end_frame = 0; }); },
       Rule::kEndInHeader, false},
      // The data file's length.
      {"cut short", K::kFiveMessages, [](BaseFiles& f) { f.data.resize(f.data.size() - 100); },
       Rule::kTruncated, false},
      {"orphaned tail", K::kFiveMessages, [](BaseFiles& f) { f.data += std::string(50, 'q'); },
       Rule::kTail, true},
      // Frames.
      {"signature", K::kFiveMessages, [](BaseFiles& f) { f.data[message_offset(f, 2)] = 'X'; },
       Rule::kNoSignature, false},
      {"frame length past the end", K::kFiveMessages,
       [](BaseFiles& f) {
         edit_frame(f, message_offset(f, 4), [](FrameHeader& h) { h.frame_length += 100; });
       },
       Rule::kFramePastEnd, false},
      {"frame length into the next frame", K::kFiveMessages,
       [](BaseFiles& f) {
         edit_frame(f, message_offset(f, 1), [](FrameHeader& h) { h.frame_length += 8; });
       },
       Rule::kNoSignature, false},
      {"message longer than its frame", K::kFiveMessages,
       [](BaseFiles& f) {
         edit_frame(f, message_offset(f, 1),
                    [](FrameHeader& h) { h.msg_length = h.frame_length + 1; });
       },
       Rule::kMessageTooLong, false},
      {"control information past the message", K::kFiveMessages,
       [](BaseFiles& f) {
         edit_frame(f, message_offset(f, 1), [](FrameHeader& h) { h.clen = 200; });
       },
       Rule::kControlTooLong, false},
      {"next link into a message", K::kFiveMessages,
       [](BaseFiles& f) {
         edit_frame(f, message_offset(f, 1), [](FrameHeader& h) { h.next_frame = 0x10; });
       },
       Rule::kNextNotFrame, false},
      {"previous link", K::kFiveMessages,
       [](BaseFiles& f) {
         edit_frame(f, message_offset(f, 3), [](FrameHeader& h) { h.prev_frame = 256; });
       },
       Rule::kPrevMismatch, false},
      {"a message frame marked free", K::kFiveMessages,
       [](BaseFiles& f) {
         edit_frame(f, message_offset(f, 1), [](FrameHeader& h) { h.frame_type = kFrameFree; });
       },
       Rule::kWrongTypeOnMessageChain, false},
      {"a free frame marked normal", K::kWithDeletions,
       [](BaseFiles& f) {
         BaseHeader h = decode_base_header(bytes(f.data, 0));
         edit_frame(f, h.free_frame, [](FrameHeader& fr) { fr.frame_type = kFrameNormal; });
       },
       Rule::kWrongTypeOnFreeChain, false},
      {"a loop in the message chain", K::kFiveMessages,
       [](BaseFiles& f) {
         std::uint32_t second = message_offset(f, 1);
         edit_frame(f, message_offset(f, 3), [&](FrameHeader& h) { h.next_frame = second; });
       },
       Rule::kMessageLoop, false},
      {"a loop in the free chain", K::kWithDeletions,
       [](BaseFiles& f) {
         BaseHeader h = decode_base_header(bytes(f.data, 0));
         edit_frame(f, h.free_frame, [&](FrameHeader& fr) { fr.next_frame = h.free_frame; });
       },
       Rule::kFreeLoop, false},
      {"a message on both chains", K::kWithDeletions,
       [](BaseFiles& f) {
         std::uint32_t first = message_offset(f, 0);
         edit_header(f, [&](BaseHeader& h) { h.free_frame = h.last_free_frame = first; });
       },
       Rule::kOnBothChains, false},
      {"a leaked free frame", K::kWithDeletions,
       [](BaseFiles& f) {
         edit_header(f, [](BaseHeader& h) { h.free_frame = h.last_free_frame = 0; });
       },
       Rule::kLeaked, false},
      {"compressed frame type", K::kFiveMessages,
       [](BaseFiles& f) {
         edit_frame(f, message_offset(f, 1), [](FrameHeader& h) { h.frame_type = kFrameLzss; });
       },
       Rule::kUnknownType, false},
      {"an unfinished update", K::kFiveMessages,
       [](BaseFiles& f) {
         edit_frame(f, message_offset(f, 1), [](FrameHeader& h) { h.frame_type = kFrameUpdate; });
       },
       Rule::kUpdateFrame, false},
      {"reserved frame field", K::kFiveMessages,
       [](BaseFiles& f) {
         edit_frame(f, message_offset(f, 1), [](FrameHeader& h) { h.rsvd = 9; });
       },
       Rule::kFrameReserved, true},
      // The index.
      {"index size", K::kFiveMessages, [](BaseFiles& f) { f.index += "abc"; }, Rule::kIndexSize,
       false},
      {"index short", K::kFiveMessages, [](BaseFiles& f) { f.index.resize(48); }, Rule::kIndexShort,
       false},
      {"blank records past the count", K::kFiveMessages,
       [](BaseFiles& f) { f.index += std::string(12 * 63, '\0') + std::string(12, '\xff'); },
       Rule::kIndexTailBlank, true},
      {"other records past the count", K::kFiveMessages,
       [](BaseFiles& f) { f.index += f.index.substr(0, 12); }, Rule::kIndexTailOther, true},
      {"record offset", K::kFiveMessages,
       [](BaseFiles& f) { edit_record(f, 2, [](IndexRecord& r) { r.ofs += 1; }); },
       Rule::kRecordOffset, false},
      {"record UMSGID 0", K::kFiveMessages,
       [](BaseFiles& f) { edit_record(f, 2, [](IndexRecord& r) { r.umsgid = 0; }); },
       Rule::kRecordUmsgidInvalid, false},
      {"records out of order", K::kFiveMessages,
       [](BaseFiles& f) { edit_record(f, 2, [](IndexRecord& r) { r.umsgid = 1; }); },
       Rule::kRecordUmsgidOrder, false},
      {"record UMSGID from the future", K::kFiveMessages,
       [](BaseFiles& f) { edit_record(f, 4, [](IndexRecord& r) { r.umsgid = 99; }); },
       Rule::kRecordUmsgidHigh, false},
      {"record and header UMSGID differ", K::kWithDeletions,
       [](BaseFiles& f) {
         edit_message(f, message_offset(f, 1), [](MessageHeader& m) { m.umsgid = 4; });
       },
       Rule::kRecordUmsgidMismatch, false},
      {"record hash", K::kFiveMessages,
       [](BaseFiles& f) { edit_record(f, 1, [](IndexRecord& r) { r.hash ^= 0x10; }); },
       Rule::kRecordHash, false},
      {"record hash of an 8-bit name", K::kFiveMessages,
       [](BaseFiles& f) { edit_record(f, 2, [](IndexRecord& r) { r.hash ^= 0x10; }); },
       Rule::kRecordHash8Bit, true},
      {"read bit", K::kFiveMessages,
       [](BaseFiles& f) { edit_record(f, 1, [](IndexRecord& r) { r.hash ^= kHashReadBit; }); },
       Rule::kRecordReadBit, false},
      {"index missing", K::kOneMessage, [](BaseFiles& f) { f.index = "\x01"; }, Rule::kIndexMissing,
       false},
      // The lastread file.
      {"lastread size", K::kOneMessage, [](BaseFiles& f) { f.lastread = "\x01\0\0\0\0"; },
       Rule::kLastreadSize, false},
      {"stale lastread", K::kOneMessage,
       [](BaseFiles& f) { f.lastread = std::string("\x09\0\0\0", 4); }, Rule::kLastreadStale, true},
  };
  for (const Damage& c : cases) {
    BaseFiles files = write_base(c.kind).files();
    c.damage(files);
    bool no_index = c.rule == Rule::kIndexMissing;
    CheckReport report = check_files(files, !no_index);
    EXPECT_EQ(report.error, CheckError::kNone) << c.name;
    EXPECT_TRUE(has_rule(report, c.rule)) << c.name;
    EXPECT_EQ(report.sound(), c.sound) << c.name;
    EXPECT_EQ(severity_of(c.rule) == Severity::kWarning, c.sound) << c.name;
    // A second look gives the same verdict.
    CheckReport again = check_files(files, !no_index);
    EXPECT_EQ(again.damage, report.damage) << c.name;
    EXPECT_EQ(again.warnings, report.warnings) << c.name;
  }
}

// What sound writers leave behind is never damage.
TEST(Checker, WriterUntidinessIsOnlyWarned) {
  // The reference writer hashes an addressee without NUL on into the subject.
  BaseWriter writer;
  Message m = make_message("A", "", "Subject", "t\r");
  std::fill(m.header.to.begin(), m.header.to.end(), 'N');
  writer.add(m);
  BaseFiles files = writer.files();
  std::string joined(36, 'N');
  joined += "Subject";
  edit_record(files, 0, [&](IndexRecord& r) {
    r.hash = name_hash(reinterpret_cast<const std::uint8_t*>(joined.c_str()), joined.size() + 1);
  });
  CheckReport report = check_files(files);
  EXPECT_TRUE(report.sound());
  EXPECT_TRUE(has_rule(report, Rule::kToUnterminated));
  EXPECT_EQ(report.warnings, 1U);

  // An empty base whose index was never made.
  CheckReport no_index = check_files(BaseWriter().files(), false);
  EXPECT_TRUE(no_index.sound());
  EXPECT_TRUE(has_rule(no_index, Rule::kIndexMissingEmpty));
}

TEST(Checker, NotASquishBase) {
  for (std::string data : {std::string(), std::string(255, '\0'), std::string(256, '\0')}) {
    BaseFiles files;
    files.data = data;
    CheckReport report = check_files(files);
    EXPECT_EQ(report.error, CheckError::kNotSquish) << data.size();
    EXPECT_FALSE(report.sound());
  }
}

TEST(Checker, FindingsAsText) {
  Finding next{Rule::kNextNotFrame, 0x1f3a4, 0x10, 0, 0};
  EXPECT_EQ(describe(next, "AREA.SQD", "AREA.SQI", "AREA.SQL"),
            "AREA.SQD: frame at 0x0001f3a4: next link 0x00000010 is not a frame");
  Finding record{Rule::kRecordHash, 3, 0x61, 0x62, 0};
  EXPECT_EQ(describe(record, "a.sqd", "a.sqi", "a.sql"),
            "a.sqi: record 3: hash 0x00000061, expected 0x00000062");
  Finding header{Rule::kHighMessage, 0, 4, 5, 0};
  EXPECT_EQ(describe(header, "a.sqd", "a.sqi", "a.sql"),
            "a.sqd: header: highest message 4 differs from the message count 5");
}

}  // namespace
}  // namespace areareap::squish
