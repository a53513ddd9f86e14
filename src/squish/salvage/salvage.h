// The salvage of a damaged Squish base: every message frame that still
// reads as one is kept with its bytes and its UMSGID, whatever became of the
// header, the chains and the index, and a new base is written from them.
#ifndef AREAREAP_SQUISH_SALVAGE_SALVAGE_H_
#define AREAREAP_SQUISH_SALVAGE_SALVAGE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "squish/format/base_input.h"
#include "squish/format/format.h"

namespace areareap::squish {

enum KeptFlag : std::uint16_t {
  kKeptShortened = 1,          // the data file ends inside its text: kept with what remains
  kKeptRenumbered = 2,         // another message held its UMSGID: it got a fresh one
  kKeptWasUpdate = 4,          // type 3: the old text of a replace that never finished
  kKeptOnOldChain = 8,         // the old message chain led to it
  kKeptIndexed = 16,           // the old index pointed at it
  kKeptHeaderId = 32,          // its UMSGID came from its own header
  kKeptIndexId = 64,           // its UMSGID came from the old index
  kKeptCutAtFrame = 128,       // a better proven frame begins inside its bytes: kept up to there
  kKeptSignatureMended = 256,  // only its signature was damaged; something else led to it
  kKeptTypeMended = 512,       // vouched for, its damaged frame type was written back as 0
  kKeptLengthRaised = 1024,    // vouched for, its frame length was below its message length
  kKeptHeaderRebuilt = 2048,   // vouched for, its frame header was gone and is made anew
  kKeptControlFound = 4096,    // of a rebuilt one: its kludge lines ended at a NUL
  kKeptControlNul = 8192,      // of a rebuilt one: a lone NUL is its control information
};

// 24 bytes: a base costs the salvage that much a message, and its data file
// never. (The length of the control information is read again from the old
// frame header when the message is copied, or taken from the plan's list of
// rebuilt frame headers.)
struct KeptMessage {
  std::uint32_t old_offset;  // the low 32 bits of where it was (old_at() has all)
  std::uint32_t length;      // bytes of message kept: the header, control information and text
  std::uint32_t umsgid;
  std::uint32_t hash;  // for the index, with the read bit
  union {
    std::uint32_t old_next;    // while planning: its next link in the old file
    std::uint32_t new_offset;  // once planned: where it goes in the new file
  };
  std::uint16_t flags;
  std::uint16_t old_offset_high;  // bits 32 to 47: a data file may run past 4 GiB
};
static_assert(sizeof(KeptMessage) <= 24, "a kept message stays small");

inline std::uint64_t old_at(const KeptMessage& k) {
  return (std::uint64_t{k.old_offset_high} << 32) | k.old_offset;
}

// Why a message is not kept.
enum class DropCause : std::uint8_t {
  kNotAMessage,   // its frame does not read as a message
  kHeaderGone,    // the old index pointed at it, but no frame header is left there
  kDataEnds,      // the data file ends before its message header does
  kReplaced,      // the old text of a replace whose new text is kept
  kNoUmsgidLeft,  // it needed a fresh UMSGID and none is left
  kNoRoom,        // past 4 GiB, and the new data file has no room left below 4 GiB
};

// A message, or a run of messages with the same cause and no subject to
// show, that held or seemed to hold a message and is not kept.
struct DroppedMessage {
  std::uint64_t offset;
  std::uint32_t umsgid;   // 0 when unknown; the first of a run
  std::string subject;    // empty where none can be read
  bool no_frame = false;  // the old index pointed here, but no frame is left
  DropCause cause = DropCause::kNotAMessage;
  std::uint64_t count = 1;        // messages in the run
  std::uint32_t last_umsgid = 0;  // the last of a run
};

// A message whose frame header was rebuilt: its control information's
// length as the salvage found it.
struct RebuiltFrame {
  std::uint64_t old_offset;
  std::uint32_t clen;
};

// A message kept shorter than its frame header said: how many bytes of
// what it claimed were not kept.
struct ShortenedMessage {
  std::uint64_t old_offset;
  std::uint64_t lost;
};

struct SalvagePlan {
  BaseHeader header;                        // the new base's header
  std::vector<KeptMessage> kept;            // in the order of the old file, which the new one keeps
  std::vector<std::uint32_t> chain;         // positions in `kept`, by UMSGID: the new message chain
  std::vector<RebuiltFrame> rebuilt;        // in the order of the old file
  std::vector<ShortenedMessage> shortened;  // in the order of the old file
  std::vector<DroppedMessage> dropped;      // the first ones, runs as one
  std::uint64_t dropped_count = 0;          // every message dropped
  bool had_index = false;
  bool header_found = false;     // the data file starts with a Squish header
  std::uint64_t frames_met = 0;  // frames the walk met, of any kind
  std::uint64_t indexed = 0;     // the messages the old index lists
  std::uint64_t shortened_count = 0;
  std::uint64_t renumbered_count = 0;
  std::uint64_t free_frames = 0;  // found in the old file, now reclaimed
  std::uint64_t old_data_size = 0;
  std::uint64_t new_data_size = 0;
  std::uint64_t old_lastread_size = 0;
};

// The bytes a shortened message lost, 0 for one kept whole.
inline std::uint64_t bytes_lost(const SalvagePlan& plan, std::uint64_t old_offset) {
  auto found =
      std::lower_bound(plan.shortened.begin(), plan.shortened.end(), old_offset,
                       [](const ShortenedMessage& m, std::uint64_t o) { return m.old_offset < o; });
  return found != plan.shortened.end() && found->old_offset == old_offset ? found->lost : 0;
}

struct SalvageError {
  int code = 0;  // 0: no error
  BaseFile file = BaseFile::kData;
};

// Reads the damaged base (the data file from its start) and decides what is
// kept. `keep_dropped` bounds the lines of dropped messages listed (all are
// counted).
SalvageError plan_salvage(const BaseInput& input, std::size_t keep_dropped, SalvagePlan& plan);

// Writes the new base: the data file and the index from the old data file
// (read again from its start), and the lastread file with every whole slot
// of the old one. `lastread` pairs are null when there is no lastread file.
struct SalvageOutput {
  File* new_data = nullptr;
  File* new_index = nullptr;
  File* old_lastread = nullptr;
  File* new_lastread = nullptr;
  std::size_t block = kReadBlock;  // how much a read of an old file asks for
};
SalvageError write_salvaged(const SalvagePlan& plan, File& old_data, const SalvageOutput& out);

}  // namespace areareap::squish

#endif  // AREAREAP_SQUISH_SALVAGE_SALVAGE_H_
