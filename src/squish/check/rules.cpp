// The one table of the checker's rules: severity, file, place and text of
// every finding, in the order of the Rule enumeration.
#include <array>
#include <string>

#include "common/report.h"
#include "squish/check/checker.h"

namespace areareap::squish {
namespace {

// Where in its file a finding lies, which says how `where` is shown.
enum class Place : std::uint8_t { kFile, kHeader, kFrame, kRecord, kSlot };

// One row of the table. The conversions in `text` take a, b and c strictly in that order, so a
// rule that shows a single value must have it in a. A text may use fewer than three; the values
// left over are ignored.
struct RuleInfo {
  Rule rule;
  Severity severity;
  BaseFile file;
  Place place;
  const char* text;  // printf format over the finding's a, b and c
};

// D and W do more than label a row: Checker::add counts the finding as damage or as a warning by
// them, and only damage can end a check that wants just the verdict.
constexpr Severity D = Severity::kDamage;
constexpr Severity W = Severity::kWarning;
// The file of a row also picks the name that `describe` puts in front of the line.
constexpr BaseFile SQD = BaseFile::kData;
constexpr BaseFile SQI = BaseFile::kIndex;
constexpr BaseFile SQL = BaseFile::kLastread;

// The array's size comes from the enumeration, so one row too many does not compile. One too few
// does, leaving a zeroed last row with a null text; its rule is then 0 instead of its own index,
// which `table_in_order` catches.
constexpr std::array<RuleInfo, static_cast<std::size_t>(Rule::kRuleCount)> kRules = {{
    {Rule::kHeaderLength, D, SQD, Place::kHeader, "length %llu, not 256"},
    {Rule::kFrameHeaderSize, D, SQD, Place::kHeader, "frame header size %llu, not 28"},
    {Rule::kHighMessage, D, SQD, Place::kHeader,
     "highest message %llu differs from the message count %llu"},
    {Rule::kUidTooLow, D, SQD, Place::kHeader,
     "next UMSGID %llu is not above the message count %llu"},
    {Rule::kMessageChainEnds, D, SQD, Place::kHeader,
     "message chain ends 0x%08llx and 0x%08llx disagree with the message count %llu"},
    {Rule::kFreeChainEnds, D, SQD, Place::kHeader,
     "free chain ends 0x%08llx and 0x%08llx disagree"},
    {Rule::kBeginNotFrame, D, SQD, Place::kHeader, "first message link 0x%08llx is not a frame"},
    {Rule::kLastNotFrame, D, SQD, Place::kHeader, "last message link 0x%08llx is not a frame"},
    {Rule::kFreeNotFrame, D, SQD, Place::kHeader, "first free link 0x%08llx is not a frame"},
    {Rule::kLastFreeNotFrame, D, SQD, Place::kHeader, "last free link 0x%08llx is not a frame"},
    {Rule::kMessageChainEnd, D, SQD, Place::kHeader,
     "message chain ends at 0x%08llx, not at the last message link 0x%08llx"},
    {Rule::kMessageChainCount, D, SQD, Place::kHeader,
     "message chain holds %llu frames, the message count is %llu"},
    {Rule::kFreeChainEnd, D, SQD, Place::kHeader,
     "free chain ends at 0x%08llx, not at the last free link 0x%08llx"},
    {Rule::kHighWater, W, SQD, Place::kHeader,
     "high-water mark %llu is not below the next UMSGID %llu"},
    {Rule::kHeaderReserved, W, SQD, Place::kHeader, "reserved bytes are not zero"},
    {Rule::kEndInHeader, D, SQD, Place::kHeader, "end of frames 0x%08llx lies inside the header"},
    {Rule::kTruncated, D, SQD, Place::kFile,
     "%llu bytes, shorter than the end of its frames 0x%08llx (cut short)"},
    {Rule::kTail, W, SQD, Place::kFile,
     "%llu bytes, longer than the end of its frames 0x%08llx (an interrupted append)"},
    {Rule::kTailFrames, D, SQD, Place::kFile,
     "%llu bytes, with %llu whole frames past the end of its frames 0x%08llx (cut off: the next "
     "append overwrites them)"},
    {Rule::kNoSignature, D, SQD, Place::kFrame,
     "no frame signature; %llu bytes up to the next frame or the end"},
    {Rule::kFramePastEnd, D, SQD, Place::kFrame, "frame length %llu runs past the end 0x%08llx"},
    {Rule::kMessageTooLong, D, SQD, Place::kFrame,
     "message length %llu exceeds the frame length %llu"},
    {Rule::kControlTooLong, D, SQD, Place::kFrame,
     "control length %llu does not fit in the message length %llu"},
    {Rule::kNextNotFrame, D, SQD, Place::kFrame, "next link 0x%08llx is not a frame"},
    {Rule::kPrevMismatch, D, SQD, Place::kFrame, "previous link 0x%08llx, expected 0x%08llx"},
    {Rule::kWrongTypeOnMessageChain, D, SQD, Place::kFrame, "type %llu on the message chain"},
    {Rule::kWrongTypeOnFreeChain, D, SQD, Place::kFrame, "type %llu on the free chain"},
    {Rule::kMessageLoop, D, SQD, Place::kFrame, "reached twice on the message chain (a loop)"},
    {Rule::kFreeLoop, D, SQD, Place::kFrame, "reached twice on the free chain (a loop)"},
    {Rule::kOnBothChains, D, SQD, Place::kFrame, "on both the message chain and the free chain"},
    {Rule::kLeaked, D, SQD, Place::kFrame, "type %llu, on neither chain"},
    {Rule::kUnknownType, D, SQD, Place::kFrame, "type %llu, which no writer uses"},
    {Rule::kUpdateFrame, D, SQD, Place::kFrame,
     "type 3: a writer stopped while replacing this message"},
    {Rule::kFrameReserved, W, SQD, Place::kFrame, "reserved field 0x%04llx is not zero"},
    {Rule::kToUnterminated, W, SQD, Place::kFrame, "addressee has no NUL in its 36 bytes"},
    {Rule::kIndexMissing, D, SQI, Place::kFile, "missing, for %llu messages"},
    {Rule::kIndexMissingEmpty, W, SQI, Place::kFile, "missing (the base has no messages)"},
    {Rule::kIndexSize, D, SQI, Place::kFile, "size %llu is not a multiple of 12"},
    {Rule::kIndexShort, D, SQI, Place::kFile, "%llu records for %llu messages"},
    {Rule::kIndexTailBlank, W, SQI, Place::kFile, "%llu blank records past the message count"},
    {Rule::kIndexTailOther, W, SQI, Place::kFile,
     "%llu records past the message count are not blank"},
    {Rule::kRecordOffset, D, SQI, Place::kRecord,
     "offset 0x%08llx, but message %llu of the chain is at 0x%08llx"},
    {Rule::kRecordUmsgidInvalid, D, SQI, Place::kRecord, "UMSGID 0x%08llx is not valid"},
    {Rule::kRecordUmsgidOrder, D, SQI, Place::kRecord,
     "UMSGID %llu is not above the previous %llu"},
    {Rule::kRecordUmsgidHigh, D, SQI, Place::kRecord,
     "UMSGID %llu is not below the next UMSGID %llu"},
    {Rule::kRecordUmsgidMismatch, D, SQI, Place::kRecord,
     "UMSGID %llu, but the message header says %llu"},
    {Rule::kRecordHash, D, SQI, Place::kRecord, "hash 0x%08llx, expected 0x%08llx"},
    {Rule::kRecordHash8Bit, W, SQI, Place::kRecord,
     "hash 0x%08llx, expected 0x%08llx (a name with 8-bit bytes)"},
    {Rule::kRecordReadBit, D, SQI, Place::kRecord,
     "read bit %llu in the hash, %llu in the message's attributes"},
    {Rule::kLastreadSize, D, SQL, Place::kFile, "size %llu is not a multiple of 4"},
    {Rule::kLastreadStale, W, SQL, Place::kSlot, "UMSGID %llu is not below the next UMSGID %llu"},
}};

// Takes the rule's number as the row's index, with no search and no bounds check. That rests on
// the order asserted below, and on nobody passing kRuleCount, which is one past the last row.
const RuleInfo& info(Rule rule) {
  return kRules[static_cast<std::size_t>(rule)];
}

// Compares each row's rule with its index. With the first two rows swapped, row 0 would hold
// kHeaderLength's successor, number 1, and the result is false at i = 0.
constexpr bool table_in_order() {
  for (std::size_t i = 0; i < kRules.size(); ++i) {
    if (static_cast<std::size_t>(kRules[i].rule) != i) {
      return false;
    }
  }
  // Getting here also means that no rule has two rows, since each index matches just one number.
  return true;
}
// Checked while compiling, so a rule put into the enumeration without its row in the same place
// stops the build instead of giving findings another rule's severity and text.
static_assert(table_in_order(), "the rule table follows the Rule enumeration");

// How each place is shown before the rule's text.
const char* place_format(Place place) {
  // Each format takes the file's name first and `where` second, in step with the one call in
  // `describe`. The file and header formats use only the name, and `where` is then ignored.
  switch (place) {
    case Place::kFile:
      return "%s: ";
    case Place::kHeader:
      return "%s: header: ";
    case Place::kFrame:
      // A frame is named by its offset in hexadecimal, padded to eight digits: 256 shows as
      // 0x00000100. Records and slots are plain decimal numbers, counted from 0 for the slots.
      return "%s: frame at 0x%08x: ";
    case Place::kRecord:
      return "%s: record %u: ";
    case Place::kSlot:
      return "%s: slot %u: ";
  }
  // Reached only by a value that is none of the enumerators; it is shown like a finding on the
  // whole file.
  return "%s: ";
}

}  // namespace

// Read from the same row that `describe` prints from, so how a finding is counted and how it is
// worded cannot drift apart.
Severity severity_of(Rule rule) {
  return info(rule).severity;
}

// Builds the line in two steps, the place and then the rule's text. For kRecordUmsgidOrder with
// where 7, a 5, b 9 and the index name "x.sqi" it gives "x.sqi: record 7: UMSGID 5 is not above
// the previous 9". No newline is added at the end.
std::string describe(const Finding& finding, const std::string& data_name,
                     const std::string& index_name, const std::string& lastread_name) {
  const RuleInfo& rule = info(finding.rule);
  // Whatever is neither SQD nor SQI takes the lastread name, so a further BaseFile would need a
  // branch here. The name goes into the line as an argument, not as part of a format, so a percent
  // sign in it is printed as it stands.
  const std::string& name = rule.file == SQD   ? data_name
                            : rule.file == SQI ? index_name
                                               : lastread_name;
  // The formats are this table's own, all taking unsigned long long values;
  // the line is as long as the names in it make it.
  std::string line = format(place_format(rule.place), name.c_str(), finding.where);
  // The casts matter because std::uint64_t is unsigned long on some platforms, while %llu and %llx
  // need unsigned long long. All three values are passed whatever the rule uses.
  line += format(rule.text, static_cast<unsigned long long>(finding.a),
                 static_cast<unsigned long long>(finding.b),
                 static_cast<unsigned long long>(finding.c));
  return line;
}

}  // namespace areareap::squish
