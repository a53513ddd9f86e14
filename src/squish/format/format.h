// The on-disk records of a Squish message base, decoded and encoded field by
// field in little-endian order (never by casting a packed struct), and the
// index hash of an addressee name.
#ifndef AREAREAP_SQUISH_FORMAT_FORMAT_H_
#define AREAREAP_SQUISH_FORMAT_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace areareap::squish {

constexpr std::uint32_t kBaseHeaderSize = 256;
constexpr std::uint32_t kFrameHeaderSize = 28;
constexpr std::uint32_t kMessageHeaderSize = 238;
constexpr std::uint32_t kIndexRecordSize = 12;
constexpr std::uint32_t kLastreadSlotSize = 4;
// The frame signature, bytes 53 44 AE AF on disk (least significant first,
// as every number of the format).
constexpr std::uint32_t kFrameSignature = 0xAFAE4453;
constexpr std::uint8_t kFrameSignatureBytes[] = {static_cast<std::uint8_t>(kFrameSignature),
                                                 static_cast<std::uint8_t>(kFrameSignature >> 8),
                                                 static_cast<std::uint8_t>(kFrameSignature >> 16),
                                                 static_cast<std::uint8_t>(kFrameSignature >> 24)};
constexpr std::uint32_t kNoUmsgid = 0xFFFFFFFF;
constexpr std::uint32_t kBlankHash = 0xFFFFFFFF;
constexpr std::uint32_t kAttrRead = 0x4;
constexpr std::uint32_t kAttrUmsgidValid = 0x20000;
constexpr std::uint32_t kHashReadBit = 0x80000000;
constexpr std::uint32_t kHashMask = 0x7FFFFFFF;
// A data file's offsets are 32 bits wide.
constexpr std::uint64_t kMaxDataSize = 0xFFFFFFFF;

constexpr std::size_t kNameFieldSize = 36;
constexpr std::size_t kSubjectFieldSize = 72;
constexpr std::size_t kFtscDateSize = 20;
constexpr std::size_t kBaseNameSize = 80;
constexpr std::size_t kReservedHeaderSize = 124;
constexpr std::size_t kReplySlots = 9;

enum FrameType : std::uint16_t {
  kFrameNormal = 0,  // a live message on the message chain
  kFrameFree = 1,    // reusable space on the free chain
  kFrameLzss = 2,    // reserved, never written by any known tool
  kFrameUpdate = 3,  // a writer was replacing this message and did not finish
};

// A frame of these types holds a message header and a message.
constexpr bool holds_message(std::uint16_t type) {
  return type == kFrameNormal || type == kFrameUpdate;
}
// A type some writer gives a frame; 2 and above 3 are none.
constexpr bool known_frame_type(std::uint16_t type) {
  return holds_message(type) || type == kFrameFree;
}
// 0 and 0xFFFFFFFF are never given to a message.
constexpr bool valid_umsgid(std::uint32_t id) {
  return id != 0 && id != kNoUmsgid;
}

// Where each field of the message header stands within it: the one place
// its layout is written down, for the readers and the writer alike.
namespace message_at {
constexpr std::size_t kAttr = 0;
constexpr std::size_t kFrom = 4;
constexpr std::size_t kTo = kFrom + kNameFieldSize;
constexpr std::size_t kSubject = kTo + kNameFieldSize;
constexpr std::size_t kOrig = kSubject + kSubjectFieldSize;
constexpr std::size_t kDest = kOrig + 8;
constexpr std::size_t kDateWritten = kDest + 8;
constexpr std::size_t kDateArrived = kDateWritten + 4;
constexpr std::size_t kUtcOfs = kDateArrived + 4;
constexpr std::size_t kReplyTo = kUtcOfs + 2;
constexpr std::size_t kReplies = kReplyTo + 4;
constexpr std::size_t kUmsgid = kReplies + 4 * kReplySlots;
constexpr std::size_t kFtscDate = kUmsgid + 4;
static_assert(kFtscDate + kFtscDateSize == kMessageHeaderSize, "the fields fill the header");
}  // namespace message_at

// Where things stand within a frame: the frame header, then the message
// header, then the control information and the text.
constexpr std::uint32_t kFramePrefix = kFrameHeaderSize + kMessageHeaderSize;
constexpr std::size_t kAttrAt = kFrameHeaderSize + message_at::kAttr;
constexpr std::size_t kFromAt = kFrameHeaderSize + message_at::kFrom;
constexpr std::size_t kToAt = kFrameHeaderSize + message_at::kTo;
constexpr std::size_t kSubjectAt = kFrameHeaderSize + message_at::kSubject;
constexpr std::size_t kDateWrittenAt = kFrameHeaderSize + message_at::kDateWritten;
constexpr std::size_t kDateArrivedAt = kFrameHeaderSize + message_at::kDateArrived;
constexpr std::size_t kUmsgidAt = kFrameHeaderSize + message_at::kUmsgid;
// Control information starts with this byte.
constexpr std::uint8_t kControlStart = 0x01;

struct BaseHeader {
  std::uint16_t len = kBaseHeaderSize;
  std::uint16_t rsvd1 = 0;
  std::uint32_t num_msg = 0;
  std::uint32_t high_msg = 0;
  std::uint32_t skip_msg = 0;
  std::uint32_t high_water = 0;
  std::uint32_t uid = 1;
  std::array<std::uint8_t, kBaseNameSize> base{};
  std::uint32_t begin_frame = 0;
  std::uint32_t last_frame = 0;
  std::uint32_t free_frame = 0;
  std::uint32_t last_free_frame = 0;
  std::uint32_t end_frame = kBaseHeaderSize;
  std::uint32_t max_msg = 0;
  std::uint16_t keep_days = 0;
  std::uint16_t sz_sqhdr = kFrameHeaderSize;
  std::array<std::uint8_t, kReservedHeaderSize> rsvd2{};
};

struct FrameHeader {
  std::uint32_t id = kFrameSignature;
  std::uint32_t next_frame = 0;
  std::uint32_t prev_frame = 0;
  std::uint32_t frame_length = 0;
  std::uint32_t msg_length = 0;
  std::uint32_t clen = 0;
  std::uint16_t frame_type = kFrameNormal;
  std::uint16_t rsvd = 0;
};

struct IndexRecord {
  std::uint32_t ofs = 0;
  std::uint32_t umsgid = kNoUmsgid;
  std::uint32_t hash = kBlankHash;
};

inline std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// Each decodes from / encodes into exactly its record's size in bytes.
BaseHeader decode_base_header(const std::uint8_t* p);
void encode_base_header(const BaseHeader& h, std::uint8_t* p);
// Inline: the walks decode one for every frame of a base.
inline FrameHeader decode_frame_header(const std::uint8_t* p) {
  FrameHeader h;
  h.id = get_u32(p);
  h.next_frame = get_u32(p + 4);
  h.prev_frame = get_u32(p + 8);
  h.frame_length = get_u32(p + 12);
  h.msg_length = get_u32(p + 16);
  h.clen = get_u32(p + 20);
  h.frame_type = get_u16(p + 24);
  h.rsvd = get_u16(p + 26);
  return h;
}
void encode_frame_header(const FrameHeader& h, std::uint8_t* p);
IndexRecord decode_index_record(const std::uint8_t* p);
void encode_index_record(const IndexRecord& r, std::uint8_t* p);

// The 31-bit index hash of the bytes up to the first NUL among `size`.
std::uint32_t name_hash(const std::uint8_t* bytes, std::size_t size);
// The hash an index record holds for a message: its addressee's name hash
// and the read bit of its attributes.
inline std::uint32_t index_hash(const std::array<std::uint8_t, kNameFieldSize>& to,
                                std::uint32_t attr) {
  return name_hash(to.data(), to.size()) | ((attr & kAttrRead) != 0 ? kHashReadBit : 0);
}

}  // namespace areareap::squish

#endif  // AREAREAP_SQUISH_FORMAT_FORMAT_H_
