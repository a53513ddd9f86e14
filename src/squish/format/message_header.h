// A message's header as one record: what the base writer writes and the
// tests read back. The programs read the fields they need by their offsets
// (`message_at` in format.h).
#ifndef AREAREAP_SQUISH_FORMAT_MESSAGE_HEADER_H_
#define AREAREAP_SQUISH_FORMAT_MESSAGE_HEADER_H_

#include <array>
#include <cstdint>

#include "squish/format/format.h"

namespace areareap::squish {

struct NetAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
};

struct MessageHeader {
  std::uint32_t attr = 0;
  std::array<std::uint8_t, kNameFieldSize> from{};
  std::array<std::uint8_t, kNameFieldSize> to{};
  std::array<std::uint8_t, kSubjectFieldSize> subj{};
  NetAddress orig;
  NetAddress dest;
  std::uint32_t date_written = 0;
  std::uint32_t date_arrived = 0;
  std::int16_t utc_ofs = 0;
  std::uint32_t replyto = 0;
  std::array<std::uint32_t, kReplySlots> replies{};
  std::uint32_t umsgid = 0;
  std::array<std::uint8_t, kFtscDateSize> ftsc_date{};
};

// Each decodes from / encodes into exactly kMessageHeaderSize bytes.
MessageHeader decode_message_header(const std::uint8_t* p);
void encode_message_header(const MessageHeader& h, std::uint8_t* p);

// The hash an index record holds for the message.
inline std::uint32_t index_hash(const MessageHeader& h) {
  return index_hash(h.to, h.attr);
}

}  // namespace areareap::squish

#endif  // AREAREAP_SQUISH_FORMAT_MESSAGE_HEADER_H_
