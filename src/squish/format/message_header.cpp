// A message header decoded into one record and encoded from it, field by
// field.
#include "squish/format/message_header.h"

#include <cstring>

namespace areareap::squish {
namespace {

// An address is four 16-bit words: zone, net, node, point.
NetAddress get_address(const std::uint8_t* p) {
  // Takes 8 bytes, which is the distance from kOrig to kDest and from kDest to kDateWritten.
  return {get_u16(p), get_u16(p + 2), get_u16(p + 4), get_u16(p + 6)};
}

void put_address(std::uint8_t* p, const NetAddress& a) {
  put_u16(p, a.zone);
  put_u16(p + 2, a.net);
  put_u16(p + 4, a.node);
  put_u16(p + 6, a.point);
}

}  // namespace

MessageHeader decode_message_header(const std::uint8_t* p) {
  namespace at = message_at;
  // Text fields are copied at full width, bytes after the NUL included, so decoding and encoding
  // again gives back the same 238 bytes.
  MessageHeader h;
  h.attr = get_u32(p + at::kAttr);
  std::memcpy(h.from.data(), p + at::kFrom, h.from.size());
  std::memcpy(h.to.data(), p + at::kTo, h.to.size());
  std::memcpy(h.subj.data(), p + at::kSubject, h.subj.size());
  h.orig = get_address(p + at::kOrig);
  h.dest = get_address(p + at::kDest);
  h.date_written = get_u32(p + at::kDateWritten);
  h.date_arrived = get_u32(p + at::kDateArrived);
  // Read as unsigned, then taken as signed: 0xFFC4 is -60.
  h.utc_ofs = static_cast<std::int16_t>(get_u16(p + at::kUtcOfs));
  h.replyto = get_u32(p + at::kReplyTo);
  for (std::size_t i = 0; i < h.replies.size(); ++i) {
    // The nine slots stand at bytes 178, 182 and so on to 210; the UMSGID follows at 214.
    h.replies[i] = get_u32(p + at::kReplies + 4 * i);
  }
  h.umsgid = get_u32(p + at::kUmsgid);
  std::memcpy(h.ftsc_date.data(), p + at::kFtscDate, h.ftsc_date.size());
  return h;
}

void encode_message_header(const MessageHeader& h, std::uint8_t* p) {
  namespace at = message_at;
  // The fields leave no gap between them, so every byte of the header is written and `p` may point
  // at uncleared memory.
  put_u32(p + at::kAttr, h.attr);
  std::memcpy(p + at::kFrom, h.from.data(), h.from.size());
  std::memcpy(p + at::kTo, h.to.data(), h.to.size());
  std::memcpy(p + at::kSubject, h.subj.data(), h.subj.size());
  put_address(p + at::kOrig, h.orig);
  put_address(p + at::kDest, h.dest);
  put_u32(p + at::kDateWritten, h.date_written);
  put_u32(p + at::kDateArrived, h.date_arrived);
  // The cast keeps the bit pattern, the reverse of the decoding: -60 is stored as 0xFFC4.
  put_u16(p + at::kUtcOfs, static_cast<std::uint16_t>(h.utc_ofs));
  put_u32(p + at::kReplyTo, h.replyto);
  for (std::size_t i = 0; i < h.replies.size(); ++i) {
    put_u32(p + at::kReplies + 4 * i, h.replies[i]);
  }
  put_u32(p + at::kUmsgid, h.umsgid);
  // Fills bytes 218 to 237, the header's last. The width comes from the array, not from a NUL.
  std::memcpy(p + at::kFtscDate, h.ftsc_date.data(), h.ftsc_date.size());
}

}  // namespace areareap::squish
