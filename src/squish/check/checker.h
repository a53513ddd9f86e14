// The strict check of a Squish message base: passes over the header, the
// physical walk of the frames, the two chains, the index and the lastread
// file, each finding recorded with its rule, the place it concerns and its
// severity. The walk goes on after a finding; the verdict is whether any
// damage was seen.
#ifndef AREAREAP_SQUISH_CHECK_CHECKER_H_
#define AREAREAP_SQUISH_CHECK_CHECKER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "squish/format/base_input.h"

namespace areareap::squish {

enum class Severity : std::uint8_t {
  kWarning,  // untidiness sound writers leave; nothing reads it wrongly
  kDamage,   // a reader or the next writer would go wrong
};

enum class Rule : std::uint8_t {
  // The data file's header.
  kHeaderLength,
  kFrameHeaderSize,
  kHighMessage,
  kUidTooLow,
  kMessageChainEnds,
  kFreeChainEnds,
  kBeginNotFrame,
  kLastNotFrame,
  kFreeNotFrame,
  kLastFreeNotFrame,
  kMessageChainEnd,
  kMessageChainCount,
  kFreeChainEnd,
  kHighWater,
  kHeaderReserved,
  // The data file as a whole.
  kEndInHeader,
  kTruncated,
  kTail,
  kTailFrames,
  // Frames.
  kNoSignature,
  kFramePastEnd,
  kMessageTooLong,
  kControlTooLong,
  kNextNotFrame,
  kPrevMismatch,
  kWrongTypeOnMessageChain,
  kWrongTypeOnFreeChain,
  kMessageLoop,
  kFreeLoop,
  kOnBothChains,
  kLeaked,
  kUnknownType,
  kUpdateFrame,
  kFrameReserved,
  kToUnterminated,
  // The index file.
  kIndexMissing,
  kIndexMissingEmpty,
  kIndexSize,
  kIndexShort,
  kIndexTailBlank,
  kIndexTailOther,
  kRecordOffset,
  kRecordUmsgidInvalid,
  kRecordUmsgidOrder,
  kRecordUmsgidHigh,
  kRecordUmsgidMismatch,
  kRecordHash,
  kRecordHash8Bit,
  kRecordReadBit,
  // The lastread file.
  kLastreadSize,
  kLastreadStale,
  kRuleCount
};

struct Finding {
  Rule rule;
  std::uint32_t where;  // frame offset, record or slot number, as the rule's place says
  // The values the rule's text shows: sizes of files as large as they come.
  std::uint64_t a;
  std::uint64_t b;
  std::uint64_t c;
};

Severity severity_of(Rule rule);

// What stopped a check before a verdict.
enum class CheckError : std::uint8_t {
  kNone,
  kUnreadable,  // a file could not be read: `error_file`, `error_code`
  kNotSquish,   // the data file is no Squish base at all
};

struct CheckReport {
  CheckError error = CheckError::kNone;
  BaseFile error_file = BaseFile::kData;
  int error_code = 0;
  std::vector<Finding> findings;  // the first ones, up to the number asked for
  std::uint64_t damage = 0;
  std::uint64_t warnings = 0;
  std::uint64_t messages = 0;     // frames on the message chain
  std::uint64_t free_frames = 0;  // frames on the free chain

  bool sound() const { return error == CheckError::kNone && damage == 0; }
};

// Checks the base, keeping the first `keep` findings (all are counted).
CheckReport check_base(const BaseInput& input, std::size_t keep);

// A finding as one line, without the line end:
// "AREA.SQD: frame at 0x0001f3a4: next link 0x00000010 is not a frame".
std::string describe(const Finding& finding, const std::string& data_name,
                     const std::string& index_name, const std::string& lastread_name);

}  // namespace areareap::squish

#endif  // AREAREAP_SQUISH_CHECK_CHECKER_H_
