// A frame as the salvage and the checker judge it: its header and its
// message header copied out of the read buffer into values, so that nothing
// of the buffer is used after the reader has moved on, and the tests that
// tell a message frame from bytes that only look like one.
#ifndef AREAREAP_SQUISH_FORMAT_FRAME_FACTS_H_
#define AREAREAP_SQUISH_FORMAT_FRAME_FACTS_H_

#include <array>
#include <cstdint>
#include <string>

#include "squish/format/block_reader.h"
#include "squish/format/format.h"

namespace areareap::squish {

// The fields of a message header that the checks and the salvage judge by.
struct MessageFacts {
  std::uint32_t attr = 0;
  std::uint32_t umsgid = 0;
  std::uint32_t date_written = 0;
  std::uint32_t date_arrived = 0;
  bool from_ends = false;  // the sender's name ends within its field
  std::array<std::uint8_t, kNameFieldSize> to{};
  std::array<std::uint8_t, kSubjectFieldSize> subj{};
};

struct FrameFacts {
  FrameHeader frame;
  // The message header was in the file (the frame holds a message or not).
  bool has_message = false;
  MessageFacts message;
  // The byte after the message header, where control information starts.
  bool has_control_start = false;
  std::uint8_t control_start = 0;
  // The control information is all NUL bytes (a writer that counts the
  // trailing NUL of an empty control block writes clen 1 and a lone NUL).
  bool control_nul = false;
};

// Control information of all NUL bytes is looked at up to this length; a
// longer run of NULs is no control block any writer makes.
constexpr std::uint32_t kMostNulControl = 4096;

// The message header's fields judged, decoded from a frame's bytes at `p`
// (the frame header's 28 bytes and the message header's 238 after them).
void decode_message_facts(const std::uint8_t* p, MessageFacts& m);

// Whether the message header alone looks like one: names and subject end
// within their fields, dates are unknown or real, a UMSGID said valid is one.
bool message_header_plausible(const MessageFacts& m);

// Reads the frame at `at` of a data file of `size` bytes: its header when
// all 28 bytes are there, its message header when all of it is and the
// frame holds a message or says it uses some of its bytes. False when
// reading failed (the reader's error() tells) or the header is not there.
bool read_frame(BlockReader& data, std::uint64_t at, std::uint64_t size, FrameFacts& facts);

// The frame's own lengths hold together and its control information lies
// within the file: 238 + clen <= msg_length <= frame_length.
bool lengths_fit(const FrameHeader& frame, std::uint64_t at, std::uint64_t size);

// A message frame that nothing else vouches for must look like one: the
// signature also occurs by chance in text. Names and subject end within
// their fields, dates are unknown or real, a UMSGID said valid is one, and
// control information starts as kludge lines do or is all NUL bytes. (A
// reserved field that is not
// zero is left to the checker's warning: nothing reads it.)
bool looks_like_message(const FrameFacts& facts);

// What the salvage keeps of a frame the old index pointed at (it need not
// prove itself by its looks) or that looks like a message.
bool plausible_message(const FrameFacts& facts, std::uint64_t at, std::uint64_t size);

// A message's subject, printable.
std::string printable_subject(const std::array<std::uint8_t, kSubjectFieldSize>& subject);

}  // namespace areareap::squish

#endif  // AREAREAP_SQUISH_FORMAT_FRAME_FACTS_H_
