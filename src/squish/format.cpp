/*
 * Converts Squish base headers, frame headers, message headers and index records between raw bytes
 * and structs, and computes the addressee hash kept in an index record. The base and frame headers
 * go through a moving cursor, so the order of the statements is the layout; message headers and
 * index records use explicit offsets. Values are copied without being judged: a header that
 * contradicts itself decodes normally, and the checker reports it afterwards. Callers must supply
 * a buffer that holds the whole record, since no length is passed.
 */
#include "squish/format.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii.h"

namespace areareap::squish {
namespace {

// Reads fields one after the other from a record.
class Reader {
 public:
  explicit Reader(const std::uint8_t* p) : p_(p) {}
  std::uint16_t u16() {
    std::uint16_t v = get_u16(p_);
    p_ += 2;
    return v;
  }
  std::uint32_t u32() {
    std::uint32_t v = get_u32(p_);
    p_ += 4;
    return v;
  }
  // N comes from the destination array, so resizing that array in the struct also shifts every
  // field read after it.
  template <std::size_t N>
  void bytes(std::array<std::uint8_t, N>& out) {
    std::memcpy(out.data(), p_, N);
    p_ += N;
  }
  NetAddress address() {
    NetAddress a;
    a.zone = u16();
    a.net = u16();
    a.node = u16();
    a.point = u16();
    return a;
  }

 private:
  const std::uint8_t* p_;
};

// Writes fields one after the other into a record.
class Writer {
 public:
  explicit Writer(std::uint8_t* p) : p_(p) {}
  void u16(std::uint16_t v) {
    put_u16(p_, v);
    p_ += 2;
  }
  void u32(std::uint32_t v) {
    put_u32(p_, v);
    p_ += 4;
  }
  template <std::size_t N>
  void bytes(const std::array<std::uint8_t, N>& in) {
    std::memcpy(p_, in.data(), N);
    p_ += N;
  }
  void address(const NetAddress& a) {
    u16(a.zone);
    u16(a.net);
    u16(a.node);
    u16(a.point);
  }

 private:
  std::uint8_t* p_;
};

}  // namespace

// Swapping two reads moves no later field if their widths match, but silently exchanges their
// values. Six reads of 2+2+4+4+4+4 bytes put uid at byte 20.
BaseHeader decode_base_header(const std::uint8_t* p) {
  Reader r(p);
  BaseHeader h;
  h.len = r.u16();
  h.rsvd1 = r.u16();
  h.num_msg = r.u32();
  h.high_msg = r.u32();
  h.skip_msg = r.u32();
  h.high_water = r.u32();
  h.uid = r.u32();
  r.bytes(h.base);
  h.begin_frame = r.u32();
  h.last_frame = r.u32();
  h.free_frame = r.u32();
  h.last_free_frame = r.u32();
  h.end_frame = r.u32();
  h.max_msg = r.u32();
  h.keep_days = r.u16();
  h.sz_sqhdr = r.u16();
  r.bytes(h.rsvd2);
  return h;
}

// Must mirror decode_base_header field for field; the reserved parts are written back too, so a
// decoded header survives a rewrite unchanged.
void encode_base_header(const BaseHeader& h, std::uint8_t* p) {
  Writer w(p);
  w.u16(h.len);
  w.u16(h.rsvd1);
  w.u32(h.num_msg);
  w.u32(h.high_msg);
  w.u32(h.skip_msg);
  w.u32(h.high_water);
  w.u32(h.uid);
  w.bytes(h.base);
  w.u32(h.begin_frame);
  w.u32(h.last_frame);
  w.u32(h.free_frame);
  w.u32(h.last_free_frame);
  w.u32(h.end_frame);
  w.u32(h.max_msg);
  w.u16(h.keep_days);
  w.u16(h.sz_sqhdr);
  w.bytes(h.rsvd2);
}

// Fills 28 bytes: six 32-bit fields, then two 16-bit ones.
void encode_frame_header(const FrameHeader& h, std::uint8_t* p) {
  Writer w(p);
  w.u32(h.id);
  w.u32(h.next_frame);
  w.u32(h.prev_frame);
  w.u32(h.frame_length);
  w.u32(h.msg_length);
  w.u32(h.clen);
  w.u16(h.frame_type);
  w.u16(h.rsvd);
}

MessageHeader decode_message_header(const std::uint8_t* p) {
  namespace at = message_at;
  MessageHeader h;
  h.attr = get_u32(p + at::kAttr);
  // The text fields are copied at full width and may lack a NUL, so readers must stop at the field
  // size as well.
  std::memcpy(h.from.data(), p + at::kFrom, h.from.size());
  std::memcpy(h.to.data(), p + at::kTo, h.to.size());
  std::memcpy(h.subj.data(), p + at::kSubject, h.subj.size());
  h.orig = Reader(p + at::kOrig).address();
  h.dest = Reader(p + at::kDest).address();
  h.date_written = get_u32(p + at::kDateWritten);
  h.date_arrived = get_u32(p + at::kDateArrived);
  // The cast restores the sign: stored 0xFFC4 becomes -60, not 65476.
  h.utc_ofs = static_cast<std::int16_t>(get_u16(p + at::kUtcOfs));
  h.replyto = get_u32(p + at::kReplyTo);
  for (std::size_t i = 0; i < h.replies.size(); ++i) {
    h.replies[i] = get_u32(p + at::kReplies + 4 * i);
  }
  h.umsgid = get_u32(p + at::kUmsgid);
  std::memcpy(h.ftsc_date.data(), p + at::kFtscDate, h.ftsc_date.size());
  return h;
}

void encode_message_header(const MessageHeader& h, std::uint8_t* p) {
  namespace at = message_at;
  put_u32(p + at::kAttr, h.attr);
  std::memcpy(p + at::kFrom, h.from.data(), h.from.size());
  std::memcpy(p + at::kTo, h.to.data(), h.to.size());
  std::memcpy(p + at::kSubject, h.subj.data(), h.subj.size());
  Writer(p + at::kOrig).address(h.orig);
  Writer(p + at::kDest).address(h.dest);
  put_u32(p + at::kDateWritten, h.date_written);
  put_u32(p + at::kDateArrived, h.date_arrived);
  put_u16(p + at::kUtcOfs, static_cast<std::uint16_t>(h.utc_ofs));
  put_u32(p + at::kReplyTo, h.replyto);
  for (std::size_t i = 0; i < h.replies.size(); ++i) {
    put_u32(p + at::kReplies + 4 * i, h.replies[i]);
  }
  put_u32(p + at::kUmsgid, h.umsgid);
  std::memcpy(p + at::kFtscDate, h.ftsc_date.data(), h.ftsc_date.size());
}

IndexRecord decode_index_record(const std::uint8_t* p) {
  // Relies on IndexRecord declaring ofs, umsgid and hash in this order.
  return {get_u32(p), get_u32(p + 4), get_u32(p + 8)};
}

void encode_index_record(const IndexRecord& r, std::uint8_t* p) {
  put_u32(p, r.ofs);
  put_u32(p + 4, r.umsgid);
  put_u32(p + 8, r.hash);
}

// Stops at the first NUL or at size, so an empty name gives 0. Case is folded: "Al" and "AL" both
// go 0x61, then 0x610 + 0x6C = 0x67C.
std::uint32_t name_hash(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < size && bytes[i] != 0; ++i) {
    h = (h << 4) + ascii_lower(bytes[i]);
    std::uint32_t g = h & 0xF0000000U;
    if (g != 0) {
      // The top four bits are folded into bits 4 to 7 but not cleared, as the next shift drops
      // them. Using XOR here would change hashes and break matches with stored records.
      h |= g >> 24;
    }
  }
  return h & kHashMask;
}

std::uint32_t index_hash(const MessageHeader& h) {
  // The read attribute is part of the value, so marking a message read makes its stored index hash
  // stale until that is rewritten.
  return name_hash(h.to.data(), h.to.size()) | ((h.attr & kAttrRead) != 0 ? kHashReadBit : 0);
}

}  // namespace areareap::squish
