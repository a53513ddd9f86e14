// The checker over bases the writer produced, each damaged in one way: the
// rule it must name, and whether the base still counts as sound.
#include "squish/checker.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "squish_bases.h"
#include "squish_damage.h"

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

void expect_same_findings(const CheckReport& a, const CheckReport& b, const std::string& name) {
  EXPECT_EQ(a.damage, b.damage) << name;
  EXPECT_EQ(a.warnings, b.warnings) << name;
  EXPECT_EQ(a.messages, b.messages) << name;
  EXPECT_EQ(a.free_frames, b.free_frames) << name;
  EXPECT_EQ(a.findings.size(), b.findings.size()) << name;
  for (std::size_t i = 0; i < a.findings.size() && i < b.findings.size(); ++i) {
    EXPECT_EQ(describe(a.findings[i], "d", "i", "l"), describe(b.findings[i], "d", "i", "l"))
        << name;
  }
}

// The check that stops at the first damage, as sqrepair asks whether to
// repair at all.
bool verdict_only(const BaseFiles& files, bool with_index) {
  MemoryFile data(files.data);
  MemoryFile index(files.index);
  MemoryFile lastread(files.lastread);
  BaseInput input{&data, with_index ? &index : nullptr, &lastread};
  input.verdict_only = true;
  return check_base(input, 0).sound();
}

// Read in large blocks and in tiny ones, where every frame crosses one, and
// keeping every frame from the start: the same findings every way, and the
// same verdict from a check that stops at the first damage.
TEST(Checker, EachRule) {
  for (const Damage& c : damage_cases()) {
    BaseFiles files = write_base(c.kind).files();
    c.damage(files);
    bool no_index = c.rule == Rule::kIndexMissing;
    CheckReport report = check_files(files, !no_index);
    EXPECT_EQ(report.error, CheckError::kNone) << c.name;
    EXPECT_TRUE(has_rule(report, c.rule)) << c.name;
    EXPECT_EQ(report.sound(), c.sound) << c.name;
    EXPECT_EQ(severity_of(c.rule) == Severity::kWarning, c.sound) << c.name;
    expect_same_findings(check_files(files, !no_index, true, kTinyBlock), report, c.name);
    expect_same_findings(check_files(files, !no_index, true, kReadBlock, true), report, c.name);
    EXPECT_EQ(verdict_only(files, !no_index), report.sound()) << c.name;
  }
}

void expect_free_chain_left_out_finds_the_same(const BaseWriter& writer, const std::string& shape) {
  const BaseFiles sound = writer.files();
  const std::uint32_t first_free = writer.header().free_frame;
  auto free_frame = [&](BaseFiles& f, int k) {
    std::uint32_t at = first_free;
    for (int i = 0; i < k; ++i) {
      at = decode_frame_header(bytes(f.data, at)).next_frame;
    }
    return at;
  };
  struct Case {
    const char* name;
    std::function<void(BaseFiles&)> damage;
    Rule rule;
  };
  const Case cases[] = {
      {"a message links on to a free frame in the middle",
       [&](BaseFiles& f) {
         std::uint32_t third = free_frame(f, 2);
         edit_frame(f, message_offset(f, 0), [&](FrameHeader& h) { h.next_frame = third; });
       },
       Rule::kOnBothChains},
      {"the last message is said to be a free frame",
       [&](BaseFiles& f) {
         std::uint32_t second = free_frame(f, 1);
         edit_header(f, [&](BaseHeader& h) { h.last_frame = second; });
       },
       Rule::kMessageChainEnd},
      {"the header's last free frame is one before the last",
       [&](BaseFiles& f) {
         std::uint32_t third = free_frame(f, 2);
         edit_header(f, [&](BaseHeader& h) { h.last_free_frame = third; });
       },
       Rule::kFreeChainEnd},
      {"a free frame in the middle links back past the one before",
       [&](BaseFiles& f) {
         std::uint32_t third = free_frame(f, 2);
         edit_frame(f, third, [&](FrameHeader& h) { h.prev_frame = first_free; });
       },
       Rule::kPrevMismatch},
      {"the last free frame links on to the first",
       [&](BaseFiles& f) {
         edit_frame(f, free_frame(f, 3), [&](FrameHeader& h) { h.next_frame = first_free; });
       },
       Rule::kFreeLoop},
  };
  CheckReport left_out = check_files(sound);
  EXPECT_TRUE(left_out.sound()) << shape;
  EXPECT_EQ(left_out.free_frames, 4U);
  expect_same_findings(left_out, check_files(sound, true, true, kReadBlock, true), shape);
  for (const Case& c : cases) {
    BaseFiles files = sound;
    c.damage(files);
    CheckReport report = check_files(files);
    EXPECT_TRUE(has_rule(report, c.rule)) << shape << ": " << c.name;
    expect_same_findings(report, check_files(files, true, true, kReadBlock, true),
                         shape + ": " + c.name);
    expect_same_findings(report, check_files(files, true, true, kTinyBlock), shape + ": " + c.name);
    EXPECT_FALSE(verdict_only(files, true)) << shape << ": " << c.name;
  }
}

// Free frames are left out of the table, their chain learned as the walk
// meets them, whatever its order; damage that only the table would show
// sends the check back to keep every frame, and it finds what a check that
// kept them from the start finds.
TEST(Checker, AFreeChainLeftOutFindsTheSame) {
  // Four free frames, chained in the order of the file, backwards, and in
  // no order (the chain runs in the order they were deleted).
  for (std::array<std::uint32_t, 4> deleted :
       {std::array<std::uint32_t, 4>{2, 3, 4, 5}, std::array<std::uint32_t, 4>{5, 4, 3, 2},
        std::array<std::uint32_t, 4>{4, 2, 5, 3}}) {
    BaseWriter writer;
    for (int i = 0; i < 7; ++i) {
      writer.add(make_message("A", "B", "Subject " + std::to_string(i), std::string(100, 'x')));
    }
    for (std::uint32_t umsgid : deleted) {
      writer.remove(umsgid);
    }
    expect_free_chain_left_out_finds_the_same(writer,
                                              "deleted " + std::to_string(deleted[0]) + "...");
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

// A file that claims a length past 4 GiB and holds the base at its start.
class LongFile : public MemoryFile {
 public:
  LongFile(std::string text, std::uint64_t length) : MemoryFile(std::move(text)), length_(length) {}
  int size(std::uint64_t& length) override {
    length = length_;
    return 0;
  }

 private:
  std::uint64_t length_;
};

// Sizes are shown as they are, not cut to 32 bits.
TEST(Checker, SizesPastFourGibibytes) {
  constexpr std::uint64_t kFiveGiB = std::uint64_t{5} << 30;
  BaseFiles files = write_base(BaseKind::kOneMessage).files({1});
  std::array<char, 9> end{};
  std::snprintf(end.data(), end.size(), "%08x", decode_base_header(bytes(files.data, 0)).end_frame);
  std::string lines;
  auto describe_sizes = [&](const CheckReport& report) {
    for (const Finding& f : report.findings) {
      if (f.rule == Rule::kTail || f.rule == Rule::kIndexSize || f.rule == Rule::kLastreadSize) {
        lines += describe(f, "a.SQD", "a.SQI", "a.SQL") + "\n";
      }
    }
  };
  {
    LongFile data(files.data, kFiveGiB);
    MemoryFile index(files.index);
    LongFile lastread(files.lastread, kFiveGiB + 2);
    describe_sizes(check_base(BaseInput{&data, &index, &lastread}, 100));
  }
  {
    MemoryFile data(files.data);
    LongFile index(files.index, kFiveGiB + 1);
    describe_sizes(check_base(BaseInput{&data, &index, nullptr}, 100));
  }
  EXPECT_EQ(lines, "a.SQD: 5368709120 bytes, longer than the end of its frames 0x" +
                       std::string(end.data()) +
                       " (an interrupted append)\n"
                       "a.SQL: size 5368709122 is not a multiple of 4\n"
                       "a.SQI: size 5368709121 is not a multiple of 12\n");
}

}  // namespace
}  // namespace areareap::squish
