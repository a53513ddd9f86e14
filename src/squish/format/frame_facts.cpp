// A frame read into values, and the tests that tell a message frame from
// bytes that only look like one.
#include "squish/format/frame_facts.h"

#include <algorithm>
#include <cstring>

namespace areareap::squish {
namespace {

template <std::size_t N>
bool has_nul(const std::array<std::uint8_t, N>& field) {
  // False for a field filled to its last byte.
  return std::find(field.begin(), field.end(), 0) != field.end();
}

// A packed date is unknown (0) or names a month and a day that exist.
bool plausible_date(std::uint32_t packed) {
  if (packed == 0) {
    return true;
  }
  // Day in bits 0-4, month in bits 5-8: 0x21 is day 1 of month 1, 0x20 fails with day 0. The other
  // bits are not judged, nor is the day against the month's length.
  std::uint32_t day = packed & 0x1F;
  std::uint32_t month = (packed >> 5) & 0x0F;
  return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

}  // namespace

bool read_frame(BlockReader& data, std::uint64_t at, std::uint64_t size, FrameFacts& facts) {
  // Cleared before the first return, so that a FrameFacts used again does not keep the last
  // frame's answers. `message` and `control_start` keep old values; read them only when their flag
  // is set.
  facts.has_message = false;
  facts.has_control_start = false;
  if (at + kFrameHeaderSize > size) {
    return false;
  }
  // Up to 28 + 238 + 1 = 267 bytes, less near the end of the file: with 100 left, only the frame
  // header is decoded.
  std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(kFramePrefix + 1, size - at));
  const std::uint8_t* p = data.span(at, have);
  if (p == nullptr) {
    return false;
  }
  facts.frame = decode_frame_header(p);
  // A free frame's old contents are decoded only where it claims to hold a
  // message: the old index may say it does.
  bool wanted = holds_message(facts.frame.frame_type) || facts.frame.msg_length != 0;
  if (have >= kFramePrefix && wanted) {
    facts.has_message = true;
    // Copied out now because the second span() below may move the buffer under `p`.
    decode_message_facts(p, facts.message);
  }
  facts.control_nul = false;
  if (have > kFramePrefix) {
    facts.has_control_start = true;
    facts.control_start = p[kFramePrefix];
    std::uint32_t clen = facts.frame.clen;
    // The test for clen above 0 matters: all_of over nothing would be true. The upper limit equals
    // the reader's kMaxSpan; a longer span would come back null and pass for a failed read.
    if (facts.control_start == 0 && clen > 0 && clen <= kMostNulControl &&
        at + kFramePrefix + clen <= size) {
      const std::uint8_t* control = data.span(at + kFramePrefix, clen);
      if (control == nullptr) {
        return false;
      }
      facts.control_nul =
          std::all_of(control, control + clen, [](std::uint8_t c) { return c == 0; });
    }
  }
  return true;
}

void decode_message_facts(const std::uint8_t* p, MessageFacts& m) {
  m.attr = get_u32(p + kAttrAt);
  m.umsgid = get_u32(p + kUmsgidAt);
  m.date_written = get_u32(p + kDateWrittenAt);
  m.date_arrived = get_u32(p + kDateArrivedAt);
  // The sender's name is only tested for its end, while the addressee and subject are copied
  // whole.
  m.from_ends = std::memchr(p + kFromAt, 0, kNameFieldSize) != nullptr;
  std::memcpy(m.to.data(), p + kToAt, kNameFieldSize);
  std::memcpy(m.subj.data(), p + kSubjectAt, kSubjectFieldSize);
}

bool message_header_plausible(const MessageFacts& m) {
  // Without this attribute bit the UMSGID is ignored, whatever its value.
  bool id_said_valid = (m.attr & kAttrUmsgidValid) != 0;
  return m.from_ends && has_nul(m.subj) && plausible_date(m.date_written) &&
         plausible_date(m.date_arrived) && (!id_said_valid || valid_umsgid(m.umsgid));
}

bool lengths_fit(const FrameHeader& frame, std::uint64_t at, std::uint64_t size) {
  // Summed in 64 bits: a clen of 0xFFFFFFFF would wrap to 237 in 32 bits and pass. The file's end
  // is held against the control information only, so a frame whose text is cut short still fits.
  return std::uint64_t{kMessageHeaderSize} + frame.clen <= frame.msg_length &&
         frame.msg_length <= frame.frame_length &&
         at + std::uint64_t{kFramePrefix} + frame.clen <= size;
}

bool looks_like_message(const FrameFacts& facts) {
  // With clen 0 there is no control information, and the byte after the header is not judged.
  return facts.has_message && message_header_plausible(facts.message) &&
         (facts.frame.clen == 0 ||
          (facts.has_control_start && facts.control_start == kControlStart) || facts.control_nul);
}

bool plausible_message(const FrameFacts& facts, std::uint64_t at, std::uint64_t size) {
  return facts.frame.id == kFrameSignature && holds_message(facts.frame.frame_type) &&
         lengths_fit(facts.frame, at, size) && looks_like_message(facts);
}

std::string printable_subject(const std::array<std::uint8_t, kSubjectFieldSize>& subject) {
  const auto* chars = reinterpret_cast<const char*>(subject.data());
  // strnlen stops at the field's 72 bytes when the subject has no NUL.
  std::string text(chars, strnlen(chars, subject.size()));
  // Bytes from 0x80 up are kept; without the cast, a signed char would make them negative and turn
  // them into '?'.
  std::replace_if(
      text.begin(), text.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
  return text;
}

}  // namespace areareap::squish
