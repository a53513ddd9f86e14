// The checker over bases the writer produced, each damaged in one way: the
// rule it must name, and whether the base still counts as sound.
#include "squish/check/checker.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "squish_bases.h"
#include "squish_damage.h"

namespace areareap::squish {
namespace {

// A base straight from the writer must give no finding of either severity. The tests of the damage
// table build on this: they also start from write_base(), so what they find can be put down to the
// damage done to the files.
TEST(Checker, WrittenBasesAreSoundWithoutAFinding) {
  for (BaseKind kind : {BaseKind::kEmpty, BaseKind::kOneMessage, BaseKind::kFiveMessages,
                        BaseKind::kWithDeletions}) {
    BaseWriter writer = write_base(kind);
    // The second lastread slot holds the next UMSGID less one, the highest value still below it.
    // One more would be reported as a stale lastread.
    CheckReport report = check_files(writer.files({0, writer.header().uid - 1}));
    EXPECT_TRUE(report.sound()) << kind_name(kind);
    // A base with nothing but warnings still counts as sound, so the check above is not enough:
    // the two counts are added to show that neither kind was found.
    EXPECT_EQ(report.damage + report.warnings, 0U) << kind_name(kind);
    EXPECT_EQ(report.messages, writer.header().num_msg) << kind_name(kind);
  }
  // These two counts are written out and not taken from the writer's header, so a writer and a
  // checker that miscount in the same way would still be noticed.
  CheckReport deletions = check_files(write_base(BaseKind::kWithDeletions).files());
  EXPECT_EQ(deletions.messages, 4U);
  EXPECT_EQ(deletions.free_frames, 1U);
}

// Two reports count as the same when their four counters agree and their findings read the same in
// the same order. Comparing the text of describe() covers the rule and the values it prints, and
// makes a difference readable in the test's output. The name goes into each message, as many cases
// pass through here.
void expect_same_findings(const CheckReport& a, const CheckReport& b, const std::string& name) {
  EXPECT_EQ(a.damage, b.damage) << name;
  EXPECT_EQ(a.warnings, b.warnings) << name;
  EXPECT_EQ(a.messages, b.messages) << name;
  EXPECT_EQ(a.free_frames, b.free_frames) << name;
  EXPECT_EQ(a.findings.size(), b.findings.size()) << name;
  // The loop stops at the shorter list. Lists of unequal length have already failed the check
  // above, and going on would read past the end of one of them.
  for (std::size_t i = 0; i < a.findings.size() && i < b.findings.size(); ++i) {
    EXPECT_EQ(describe(a.findings[i], "d", "i", "l"), describe(b.findings[i], "d", "i", "l"))
        << name;
  }
}

// The check that stops at the first damage, as sqrepair asks whether to
// repair at all.
bool verdict_only(const BaseFiles& files, bool with_index) {
  // BaseInput is given only the addresses of these files, so they are named locals that live until
  // check_base() has returned.
  MemoryFile data(files.data);
  MemoryFile index(files.index);
  MemoryFile lastread(files.lastread);
  // A null index says that the base has none, which the checker reports by rules of its own. It is
  // not the same as passing an index file with wrong contents.
  BaseInput input{&data, with_index ? &index : nullptr, &lastread};
  input.verdict_only = true;
  // Only the verdict is taken from this report. A check that stops at the first damage has not
  // gathered the rest, so its counts and findings cannot be held against those of a full check.
  return check_base(input, 0).sound();
}

// Read in large blocks and in tiny ones, where every frame crosses one, and
// keeping every frame from the start: the same findings every way, and the
// same verdict from a check that stops at the first damage.
TEST(Checker, EachRule) {
  for (const Damage& c : damage_cases()) {
    // Every row gets a newly written base, so one row's damage cannot leak into the next.
    BaseFiles files = write_base(c.kind).files();
    c.damage(files);
    const bool index = with_index(c);
    CheckReport report = check_files(files, index);
    // Damage has to come out as findings. An error would mean that the files were turned away as a
    // whole, as NotASquishBase below expects for data that is no base.
    EXPECT_EQ(report.error, CheckError::kNone) << c.name;
    // Other findings may come along with the expected one, since one broken link can leave several
    // frames on neither chain. The exact lists are held by EachRowFindsExactlyThis.
    EXPECT_TRUE(has_rule(report, c.rule)) << c.name;
    EXPECT_EQ(report.sound(), c.sound) << c.name;
    // This ties the row to the severity of its rule. A row for a warning must leave the base
    // sound, so its damage may not cause real damage on the side, and a row for any other rule
    // must make the base unsound.
    EXPECT_EQ(severity_of(c.rule) == Severity::kWarning, c.sound) << c.name;
    // The default run is the yardstick for the other two: one changes only the size of the blocks
    // read, the next only whether every frame is kept from the start.
    expect_same_findings(check_files(files, index, true, kTinyBlock), report, c.name);
    expect_same_findings(check_files(files, index, true, kReadBlock, true), report, c.name);
    EXPECT_EQ(verdict_only(files, index), report.sound()) << c.name;
  }
}

// Takes a base with exactly four free frames and at least one message. It checks the sound base
// first, then five kinds of damage to the links between the frames, each on a copy of its own. For
// each it compares the default check, which leaves free frames out of its table, with one that
// keeps them all. The shape names the order of the free chain in failure messages.
void expect_free_chain_left_out_finds_the_same(const BaseWriter& writer, const std::string& shape) {
  const BaseFiles sound = writer.files();
  const std::uint32_t first_free = writer.header().free_frame;
  // Gives the offset of the free frame k links along the chain: 0 is the first and 3 the last of
  // the four. It starts from the sound header but follows the links in f, so it has to be called
  // before those links are damaged. There is no test for the chain's end, so k must stay below 4.
  auto free_frame = [&](BaseFiles& f, int k) {
    std::uint32_t at = first_free;
    for (int i = 0; i < k; ++i) {
      at = decode_frame_header(bytes(f.data, at)).next_frame;
    }
    return at;
  };
  // The damage is a std::function because the lambdas capture free_frame and first_free by
  // reference. That holds as long as the cases are used inside this function only.
  struct Case {
    const char* name;
    std::function<void(BaseFiles&)> damage;
    Rule rule;
  };
  const Case cases[] = {
      {"a message links on to a free frame in the middle",
       [&](BaseFiles& f) {
         // The first message now leads into the middle of the free chain. A checker that kept no
         // entry for free frames has to notice that the frame it reaches belongs to the other
         // chain.
         std::uint32_t third = free_frame(f, 2);
         edit_frame(f, message_offset(f, 0), [&](FrameHeader& h) { h.next_frame = third; });
       },
       Rule::kOnBothChains},
      {"the last message is said to be a free frame",
       [&](BaseFiles& f) {
         // Only the header is changed. The message chain itself still ends at its true last
         // message, so the finding comes from comparing the two ends.
         std::uint32_t second = free_frame(f, 1);
         edit_header(f, [&](BaseHeader& h) { h.last_frame = second; });
       },
       Rule::kMessageChainEnd},
      {"the header's last free frame is one before the last",
       [&](BaseFiles& f) {
         // Index 2 is the third of four frames, so the header names a real free frame that still
         // has one after it. A check that asked only whether the link leads to a free frame would
         // miss this.
         std::uint32_t third = free_frame(f, 2);
         edit_header(f, [&](BaseHeader& h) { h.last_free_frame = third; });
       },
       Rule::kFreeChainEnd},
      {"a free frame in the middle links back past the one before",
       [&](BaseFiles& f) {
         // The third free frame should link back to the second. It is pointed at the first
         // instead, which is also a free frame, so only the order of the chain gives the damage
         // away.
         std::uint32_t third = free_frame(f, 2);
         edit_frame(f, third, [&](FrameHeader& h) { h.prev_frame = first_free; });
       },
       Rule::kPrevMismatch},
      {"the last free frame links on to the first",
       [&](BaseFiles& f) {
         // Index 3 is the last free frame, whose next link would end the chain. Pointing it at the
         // first closes a ring of four, and a walk that did not remember where it had been would
         // never stop.
         edit_frame(f, free_frame(f, 3), [&](FrameHeader& h) { h.next_frame = first_free; });
       },
       Rule::kFreeLoop},
  };
  CheckReport left_out = check_files(sound);
  EXPECT_TRUE(left_out.sound()) << shape;
  // A precondition as much as a result: the cases above count on free frames 0 to 3 being there.
  EXPECT_EQ(left_out.free_frames, 4U);
  // The two ways of checking have to agree on the undamaged base before a difference on a damaged
  // one says anything.
  expect_same_findings(left_out, check_files(sound, true, true, kReadBlock, true), shape);
  for (const Case& c : cases) {
    BaseFiles files = sound;
    c.damage(files);
    CheckReport report = check_files(files);
    EXPECT_TRUE(has_rule(report, c.rule)) << shape << ": " << c.name;
    expect_same_findings(report, check_files(files, true, true, kReadBlock, true),
                         shape + ": " + c.name);
    // Tiny blocks split the frames across reads, so going back to keep every frame must also work
    // when no frame lies whole in one block.
    expect_same_findings(report, check_files(files, true, true, kTinyBlock), shape + ": " + c.name);
    // All five cases are damage and none a mere warning, so the check that stops early must turn
    // the base down too.
    EXPECT_FALSE(verdict_only(files, true)) << shape << ": " << c.name;
  }
}

// Each row of the damage table, with the whole list of what the check finds
// in order: a finding more or less than these is a change to look at.
const std::map<std::string, std::vector<std::string>>& findings_of_each_row() {
  // The offsets follow from the layout: a frame starts where the one before ends, after a 28-byte
  // frame header and the frame length. In the base of five messages, the second frame at 0x211 has
  // length 279, so the next is at 0x211 + 28 + 279 = 0x344. The last one, at 0x6a8, has length
  // 205074 and ends at 206806, or 0x327d6. Changing the length of a message in that base moves
  // every later offset in these rows. The key is the name of the damage case, letter for letter.
  static const std::map<std::string, std::vector<std::string>> rows = {
      {"header length", {"d: header: length 255, not 256"}},
      {"frame header size", {"d: header: frame header size 32, not 28"}},
      {"highest message", {"d: header: highest message 4 differs from the message count 5"}},
      {"next UMSGID at the count",
       {"d: header: next UMSGID 1 is not above the message count 1",
        "i: record 0: UMSGID 1 is not below the next UMSGID 1"}},
      {"no chain start with messages",
       {"d: header: message chain ends 0x00000000 and 0x000006a8 disagree with the message count 5",
        "d: header: message chain ends at 0x00000000, not at the last message link 0x000006a8",
        "d: header: message chain holds 0 frames, the message count is 5",
        "d: frame at 0x00000100: type 0, on neither chain",
        "d: frame at 0x00000211: type 0, on neither chain",
        "d: frame at 0x00000344: type 0, on neither chain",
        "d: frame at 0x0000059e: type 0, on neither chain",
        "d: frame at 0x000006a8: type 0, on neither chain"}},
      {"one end of the free chain",
       {"d: header: free chain ends 0x0000059e and 0x00000000 disagree",
        "d: header: free chain ends at 0x0000059e, not at the last free link 0x00000000"}},
      {"first link into a message",
       {"d: header: first message link 0x00000104 is not a frame",
        "d: header: message chain holds 0 frames, the message count is 5",
        "d: frame at 0x00000100: type 0, on neither chain",
        "d: frame at 0x00000211: type 0, on neither chain",
        "d: frame at 0x00000344: type 0, on neither chain",
        "d: frame at 0x0000059e: type 0, on neither chain",
        "d: frame at 0x000006a8: type 0, on neither chain"}},
      {"last link into a message", {"d: header: last message link 0x000006ac is not a frame"}},
      {"last free link past the end", {"d: header: last free link 0x7fffffff is not a frame"}},
      {"first free link past the end",
       {"d: header: first free link 0x7fffffff is not a frame",
        "d: frame at 0x0000059e: type 1, on neither chain"}},
      {"last message link at another message",
       {"d: header: message chain ends at 0x000006a8, not at the last message link 0x00000344"}},
      {"message count above the chain",
       {"d: header: next UMSGID 6 is not above the message count 6",
        "d: header: message chain holds 5 frames, the message count is 6",
        "i: record 5: UMSGID 0x00000000 is not valid"}},
      {"last free link at a message",
       {"d: header: free chain ends at 0x0000059e, not at the last free link 0x00000100"}},
      {"high-water mark", {"d: header: high-water mark 7 is not below the next UMSGID 2"}},
      {"reserved header bytes", {"d: header: reserved bytes are not zero"}},
      {"end inside the header", {"d: header: end of frames 0x00000000 lies inside the header"}},
      {"cut short",
       {"d: 206706 bytes, shorter than the end of its frames 0x000327d6 (cut short)",
        "d: frame at 0x000006a8: frame length 205074 runs past the end 0x00032772"}},
      {"orphaned tail",
       {"d: 206856 bytes, longer than the end of its frames 0x000327d6 (an interrupted append)"}},
      {"one whole frame past the end (an interrupted append)",
       {"d: 206806 bytes, longer than the end of its frames 0x000006a8 (an interrupted append)"}},
      {"three whole frames past the end",
       {"d: 206806 bytes, with 3 whole frames past the end of its frames 0x00000344 (cut off: the "
        "next append overwrites them)"}},
      {"two frames past the end, the second's header gone",
       {"d: 206806 bytes, with 2 whole frames past the end of its frames 0x0000059e (cut off: the "
        "next append overwrites them)"}},
      {"a lying length on the first frame past the end",
       {"d: 206806 bytes, with 4 whole frames past the end of its frames 0x00000211 (cut off: the "
        "next append overwrites them)"}},
      {"signature",
       {"d: frame at 0x00000344: no frame signature; 602 bytes up to the next frame or the end",
        "d: frame at 0x00000211: next link 0x00000344 is not a frame",
        "d: header: message chain holds 2 frames, the message count is 5",
        "d: frame at 0x0000059e: type 0, on neither chain",
        "d: frame at 0x000006a8: type 0, on neither chain"}},
      {"frame length past the end",
       {"d: frame at 0x000006a8: frame length 205174 runs past the end 0x000327d6"}},
      {"frame length into the next frame",
       {"d: frame at 0x0000034c: no frame signature; 594 bytes up to the next frame or the end",
        "d: frame at 0x00000211: next link 0x00000344 is not a frame",
        "d: header: message chain holds 2 frames, the message count is 5",
        "d: frame at 0x0000059e: type 0, on neither chain",
        "d: frame at 0x000006a8: type 0, on neither chain"}},
      {"message longer than its frame",
       {"d: frame at 0x00000211: message length 280 exceeds the frame length 279"}},
      {"control information past the message",
       {"d: frame at 0x00000211: control length 200 does not fit in the message length 279"}},
      {"frame length one below the message's",
       {"d: frame at 0x00000344: message length 574 exceeds the frame length 573",
        "d: frame at 0x0000059d: no frame signature; 1 bytes up to the next frame or the end"}},
      {"frame length 237 below the message's",
       {"d: frame at 0x000006a8: message length 205074 exceeds the frame length 204837",
        "d: frame at 0x000326e9: no frame signature; 237 bytes up to the next frame or the end"}},
      {"frame type 0xffff",
       {"d: frame at 0x000006a8: type 65535, which no writer uses",
        "d: frame at 0x000006a8: type 65535 on the message chain"}},
      {"the whole frame header gone",
       {"d: frame at 0x00000211: no frame signature; 307 bytes up to the next frame or the end",
        "d: frame at 0x00000100: next link 0x00000211 is not a frame",
        "d: header: message chain holds 1 frames, the message count is 5",
        "d: frame at 0x00000344: type 0, on neither chain",
        "d: frame at 0x0000059e: type 0, on neither chain",
        "d: frame at 0x000006a8: type 0, on neither chain"}},
      {"the whole frame header gone, no index",
       {"d: frame at 0x00000344: no frame signature; 602 bytes up to the next frame or the end",
        "i: missing, for 5 messages", "d: frame at 0x00000211: next link 0x00000344 is not a frame",
        "d: header: message chain holds 2 frames, the message count is 5",
        "d: frame at 0x0000059e: type 0, on neither chain",
        "d: frame at 0x000006a8: type 0, on neither chain"}},
      {"the whole frame header gone, the sender's name unended",
       {"d: frame at 0x00000211: no frame signature; 307 bytes up to the next frame or the end",
        "d: frame at 0x00000100: next link 0x00000211 is not a frame",
        "d: header: message chain holds 1 frames, the message count is 5",
        "d: frame at 0x00000344: type 0, on neither chain",
        "d: frame at 0x0000059e: type 0, on neither chain",
        "d: frame at 0x000006a8: type 0, on neither chain"}},
      {"frame type 0x100, vouched for by nothing",
       {"d: frame at 0x00000211: type 256, which no writer uses",
        "d: frame at 0x00000211: type 256 on the message chain",
        "i: record 1: offset 0x00000000, but message 2 of the chain is at 0x00000211",
        "d: frame at 0x00000344: previous link 0x00000000, expected 0x00000211"}},
      {"next link into a message",
       {"d: frame at 0x00000211: next link 0x00000010 is not a frame",
        "d: header: message chain holds 2 frames, the message count is 5",
        "d: frame at 0x00000344: type 0, on neither chain",
        "d: frame at 0x0000059e: type 0, on neither chain",
        "d: frame at 0x000006a8: type 0, on neither chain"}},
      {"previous link", {"d: frame at 0x0000059e: previous link 0x00000100, expected 0x00000344"}},
      {"a message frame marked free", {"d: frame at 0x00000211: type 1 on the message chain"}},
      {"a free frame marked normal",
       {"d: frame at 0x0000059e: control length 0 does not fit in the message length 0",
        "d: frame at 0x0000059e: type 0 on the free chain"}},
      {"a loop in the message chain",
       {"d: frame at 0x00000211: reached twice on the message chain (a loop)",
        "d: header: message chain holds 4 frames, the message count is 5",
        "d: frame at 0x000006a8: type 0, on neither chain"}},
      {"a loop in the free chain",
       {"d: frame at 0x0000059e: reached twice on the free chain (a loop)"}},
      {"a message on both chains",
       {"d: frame at 0x00000100: on both the message chain and the free chain",
        "d: frame at 0x00000344: on both the message chain and the free chain",
        "d: frame at 0x000006a8: on both the message chain and the free chain",
        "d: frame at 0x00000211: on both the message chain and the free chain",
        "d: header: free chain ends at 0x00000211, not at the last free link 0x00000100",
        "d: frame at 0x0000059e: type 1, on neither chain"}},
      {"a leaked free frame", {"d: frame at 0x0000059e: type 1, on neither chain"}},
      {"compressed frame type",
       {"d: frame at 0x00000211: type 2, which no writer uses",
        "d: frame at 0x00000211: type 2 on the message chain"}},
      {"an unfinished update",
       {"d: frame at 0x00000211: type 3: a writer stopped while replacing this message",
        "d: frame at 0x00000211: type 3 on the message chain"}},
      {"reserved frame field", {"d: frame at 0x00000211: reserved field 0x0009 is not zero"}},
      {"index size", {"i: size 63 is not a multiple of 12"}},
      {"index short", {"i: 4 records for 5 messages"}},
      {"blank records past the count",
       {"i: 63 blank records past the message count",
        "i: 1 records past the message count are not blank"}},
      {"other records past the count", {"i: 1 records past the message count are not blank"}},
      {"record offset",
       {"i: record 2: offset 0x00000345, but message 3 of the chain is at 0x00000344"}},
      {"record UMSGID 0",
       {"i: record 2: UMSGID 0x00000000 is not valid",
        "i: record 2: UMSGID 0, but the message header says 3"}},
      {"records out of order",
       {"i: record 2: UMSGID 1 is not above the previous 2",
        "i: record 2: UMSGID 1, but the message header says 3"}},
      {"record UMSGID from the future",
       {"i: record 4: UMSGID 99 is not below the next UMSGID 6",
        "i: record 4: UMSGID 99, but the message header says 5"}},
      {"record and header UMSGID differ", {"i: record 1: UMSGID 3, but the message header says 4"}},
      {"record hash", {"i: record 1: hash 0xf0c08866, expected 0xf0c08876"}},
      {"record hash of an 8-bit name",
       {"i: record 2: hash 0x00cec1ae, expected 0x00cec1be (a name with 8-bit bytes)"}},
      {"read bit", {"i: record 1: read bit 0 in the hash, 1 in the message's attributes"}},
      {"addressee without NUL, hashed on into the subject as writers do",
       {"d: frame at 0x00000100: addressee has no NUL in its 36 bytes"}},
      {"index missing, no message", {"i: missing (the base has no messages)"}},
      {"index missing", {"i: missing, for 1 messages"}},
      {"control information a lone NUL, no index", {"i: missing, for 5 messages"}},
      {"lastread size", {"l: size 1 is not a multiple of 4"}},
      {"stale lastread", {"l: slot 0: UMSGID 9 is not below the next UMSGID 2"}},
  };
  // The map is static, built on the first call and kept to the end of the program, so callers may
  // hold the reference and iterators into it.
  return rows;
}

// EachRule asks only whether the expected rule is among the findings. This test compares the whole
// list, so an extra, missing or reordered finding fails as well.
TEST(Checker, EachRowFindsExactlyThis) {
  const auto& rows = findings_of_each_row();
  std::size_t cases = 0;
  for (const Damage& c : damage_cases()) {
    ++cases;
    BaseFiles files = write_base(c.kind).files();
    c.damage(files);
    CheckReport report = check_files(files, with_index(c));
    std::vector<std::string> lines;
    for (const Finding& f : report.findings) {
      // The short names d, i and l mark in each line which of the three files, data, index or
      // lastread, the finding is about.
      lines.push_back(describe(f, "d", "i", "l"));
    }
    auto row = rows.find(c.name);
    // This has to be an ASSERT: a case without a row leaves the iterator at the end, and the next
    // line would read through it.
    ASSERT_NE(row, rows.end()) << c.name;
    EXPECT_EQ(lines, row->second) << c.name;
    // The counters must account for each finding in the list, so none is counted without being
    // kept or kept without being counted.
    EXPECT_EQ(report.damage + report.warnings, lines.size()) << c.name;
  }
  // Every case has been looked up by now. A row without a case would make the map larger than the
  // count, and two cases sharing a name would make it smaller, as a map holds a key once.
  EXPECT_EQ(rows.size(), cases);  // one row each, and no name twice
}

// Every rule has a row in the damage table, so that each is seen to fire.
TEST(Checker, EveryRuleHasARow) {
  // The value of a rule is its index here, so kRuleCount has to stay above every rule in the
  // enumeration. A rule added before it is demanded of the table without any change to this test.
  std::vector<bool> has_row(static_cast<std::size_t>(Rule::kRuleCount), false);
  for (const Damage& c : damage_cases()) {
    has_row[static_cast<std::size_t>(c.rule)] = true;
  }
  // EXPECT lets the loop run on, so one run lists all rules without a row. The finding full of
  // zeros is only there to get the words of the rule.
  for (std::size_t rule = 0; rule < has_row.size(); ++rule) {
    EXPECT_TRUE(has_row[rule]) << "rule " << rule << " ("
                               << describe({static_cast<Rule>(rule), 0, 0, 0, 0}, "d", "i", "l")
                               << ") has no row";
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
    // A new writer for each order. Seven messages are added and those with UMSGIDs 2 to 5 removed,
    // which leaves live messages on both sides of the free frames. Nothing is added after the
    // removals, so no free frame is taken into use again.
    BaseWriter writer;
    for (int i = 0; i < 7; ++i) {
      writer.add(make_message("A", "B", "Subject " + std::to_string(i), std::string(100, 'x')));
    }
    // The order of removal is what differs between the rounds. Removing 4, 2, 5, 3 gives a chain
    // that jumps back and forth in the file, and its third frame is then the one that held message
    // 5.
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
  // All bytes of the field are filled, so no NUL is left to end the name and a hash that looks for
  // one runs on into the next field.
  std::fill(m.header.to.begin(), m.header.to.end(), 'N');
  writer.add(m);
  BaseFiles files = writer.files();
  // The hash of 36 N's and "Subject", worked out step by step from the
  // format's description, not by the code under test.
  edit_record(files, 0, [&](IndexRecord& r) { r.hash = 0x5EFFEFF4U; });
  CheckReport report = check_files(files);
  EXPECT_TRUE(report.sound());
  EXPECT_TRUE(has_rule(report, Rule::kToUnterminated));
  // Exactly one warning on a sound base means that the unended name is all that was found: the
  // hash set above was accepted.
  EXPECT_EQ(report.warnings, 1U);

  // An empty base whose index was never made.
  CheckReport no_index = check_files(BaseWriter().files(), false);
  // With no messages there is nothing the index would have to list, so its absence is a warning.
  // With messages the same absence falls under another rule.
  EXPECT_TRUE(no_index.sound());
  EXPECT_TRUE(has_rule(no_index, Rule::kIndexMissingEmpty));
}

// The three inputs are no data, one byte less than the 256-byte header, and a whole header's worth
// of zeros. The last shows that length alone does not make a base.
TEST(Checker, NotASquishBase) {
  for (std::string data : {std::string(), std::string(255, '\0'), std::string(256, '\0')}) {
    BaseFiles files;
    files.data = data;
    CheckReport report = check_files(files);
    EXPECT_EQ(report.error, CheckError::kNotSquish) << data.size();
    // A caller that looks only at sound() and not at the error must not take such a file for a
    // good base.
    EXPECT_FALSE(report.sound());
  }
}

TEST(Checker, FindingsAsText) {
  // The fields after the rule are the place and then the values to show. The place 0x1f3a4 is a
  // file offset here and is printed as eight hex digits, 0x0001f3a4.
  Finding next{Rule::kNextNotFrame, 0x1f3a4, 0x10, 0, 0};
  EXPECT_EQ(describe(next, "AREA.SQD", "AREA.SQI", "AREA.SQL"),
            "AREA.SQD: frame at 0x0001f3a4: next link 0x00000010 is not a frame");
  // The rule decides which file is named and how the place is read: here it is the index, and 3 is
  // a record number in decimal.
  Finding record{Rule::kRecordHash, 3, 0x61, 0x62, 0};
  EXPECT_EQ(describe(record, "a.sqd", "a.sqi", "a.sql"),
            "a.sqi: record 3: hash 0x00000061, expected 0x00000062");
  // A finding about the header has no place to show, so the 0 is left out of the text, and the
  // counts 4 and 5 are decimal.
  Finding header{Rule::kHighMessage, 0, 4, 5, 0};
  EXPECT_EQ(describe(header, "a.sqd", "a.sqi", "a.sql"),
            "a.sqd: header: highest message 4 differs from the message count 5");
  // A path as long as a file system allows keeps the rule's words whole.
  const std::string deep = std::string(4000, 'd') + "/AREA.SQD";
  EXPECT_EQ(describe(next, deep, "i", "l"),
            deep + ": frame at 0x0001f3a4: next link 0x00000010 is not a frame");
}

// A file that claims a length past 4 GiB and holds the base at its start.
class LongFile : public MemoryFile {
 public:
  // Only the reported size is false. Reads still go to MemoryFile and its short text, so the test
  // needs no gigabytes of memory.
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
  // Cut to 32 bits, 5368709120 would become 1073741824, so a narrowed size shows at once in the
  // text.
  constexpr std::uint64_t kFiveGiB = std::uint64_t{5} << 30;
  BaseFiles files = write_base(BaseKind::kOneMessage).files({1});
  // Eight hex digits and the closing NUL. The end of the frames is decoded from the written
  // header, so the expected text follows the base if its message changes.
  std::array<char, 9> end{};
  std::snprintf(end.data(), end.size(), "%08x", decode_base_header(bytes(files.data, 0)).end_frame);
  std::string lines;
  auto describe_sizes = [&](const CheckReport& report) {
    for (const Finding& f : report.findings) {
      // The false lengths may bring other findings with them; only the three rules that print a
      // file size are gathered.
      if (f.rule == Rule::kTail || f.rule == Rule::kIndexSize || f.rule == Rule::kLastreadSize) {
        lines += describe(f, "a.SQD", "a.SQI", "a.SQL") + "\n";
      }
    }
  };
  {
    LongFile data(files.data, kFiveGiB);
    MemoryFile index(files.index);
    // Five GiB is a multiple of 4, so 2 is added to leave a remainder and make the rule for the
    // lastread size fire.
    LongFile lastread(files.lastread, kFiveGiB + 2);
    describe_sizes(check_base(BaseInput{&data, &index, &lastread}, 100));
  }
  {
    MemoryFile data(files.data);
    // The index has a run of its own with the data at its true length. Its size leaves 9 when
    // divided by 12, and no lastread file is given, so this run adds one line.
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
