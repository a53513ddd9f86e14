// The records of a base decoded and encoded field by field, and the index
// hash.
#include "squish/format/format.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii.h"

namespace areareap::squish {
namespace {

// Reads fields one after the other from a record.
class Reader {
 public:
  // The pointer is borrowed and carries no end: nothing here checks bounds, so the caller must
  // hold the whole record.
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
  template <std::size_t N>
  void bytes(std::array<std::uint8_t, N>& out) {
    // N comes from the array's type, so the declared size of a field also decides where the next
    // one is read.
    std::memcpy(out.data(), p_, N);
    p_ += N;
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

 private:
  std::uint8_t* p_;
};

}  // namespace

BaseHeader decode_base_header(const std::uint8_t* p) {
  Reader r(p);
  // The order of these calls is the layout: `base` starts at byte 24, `begin_frame` at 104,
  // `rsvd2` at 132, and the last read ends at 256. Swapping two calls of different width shifts
  // what lies between them.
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

void encode_base_header(const BaseHeader& h, std::uint8_t* p) {
  // Must keep the order of decode_base_header. All 256 bytes get written, so the buffer need not
  // be cleared first.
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

void encode_frame_header(const FrameHeader& h, std::uint8_t* p) {
  // Six 4-byte and two 2-byte fields make 28 bytes, at the offsets decode_frame_header reads by
  // number; change both together.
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

IndexRecord decode_index_record(const std::uint8_t* p) {
  return {get_u32(p), get_u32(p + 4), get_u32(p + 8)};
}

void encode_index_record(const IndexRecord& r, std::uint8_t* p) {
  put_u32(p, r.ofs);
  put_u32(p + 4, r.umsgid);
  put_u32(p + 8, r.hash);
}

std::uint32_t name_hash(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < size && bytes[i] != 0; ++i) {
    // "ab" gives 0x61, then 0x610 + 0x62 = 0x672.
    h = (h << 4) + ascii_lower(bytes[i]);
    std::uint32_t g = h & 0xF0000000U;
    if (g != 0) {
      // Bits 28-31 are folded into bits 4-7 before the next shift pushes them out: 0x80000012
      // becomes 0x80000092.
      h |= g >> 24;
    }
  }
  // Clears bit 31, which index_hash uses for the read bit.
  return h & kHashMask;
}

}  // namespace areareap::squish
