// The Squish records and the hash, against the format's own check values.
#include <gtest/gtest.h>

#include "squish/format/format.h"
#include "squish/format/frame_facts.h"
#include "squish/writer/base_writer.h"
#include "squish_bases.h"

namespace areareap::squish {
namespace {

TEST(SquishFormat, HashCheckValues) {
  struct Case {
    std::string name;
    std::uint32_t hash;
  };
  const Case cases[] = {
      {"", 0},
      {"a", 0x61},
      {"A", 0x61},
      {"Kostya Pakhomov", 0x70C08876},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_hash(reinterpret_cast<const std::uint8_t*>(c.name.c_str()), c.name.size() + 1),
              c.hash)
        << c.name;
  }
  // Bytes from 0x80 up are not folded, and the field ends at its size.
  const std::uint8_t eight_bit[] = {0xC1, 'A'};
  EXPECT_EQ(name_hash(eight_bit, 2), (0xC1U << 4) + 'a');
  EXPECT_EQ(name_hash(eight_bit, 1), 0xC1U);
}

// Where each field lies, pinned against bytes placed by hand at the offsets
// the format gives: the readers are not only checked against the writer.
TEST(SquishFormat, FieldsWhereTheFormatPutsThem) {
  auto put32 = [](std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
  };
  auto put16 = [](std::string& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>(v >> 8);
  };
  auto at = [](const std::string& b) { return reinterpret_cast<const std::uint8_t*>(b.data()); };

  std::string frame(28, '\0');
  put32(frame, 0, 0xAFAE4453);
  put32(frame, 4, 0x11111111);   // next_frame
  put32(frame, 8, 0x22222222);   // prev_frame
  put32(frame, 12, 0x33333333);  // frame_length
  put32(frame, 16, 0x44444444);  // msg_length
  put32(frame, 20, 0x55555555);  // clen
  put16(frame, 24, 0x6666);      // frame_type
  put16(frame, 26, 0x7777);      // rsvd
  FrameHeader f = decode_frame_header(at(frame));
  EXPECT_EQ(f.id, kFrameSignature);
  EXPECT_EQ(f.next_frame, 0x11111111U);
  EXPECT_EQ(f.prev_frame, 0x22222222U);
  EXPECT_EQ(f.frame_length, 0x33333333U);
  EXPECT_EQ(f.msg_length, 0x44444444U);
  EXPECT_EQ(f.clen, 0x55555555U);
  EXPECT_EQ(f.frame_type, 0x6666U);
  EXPECT_EQ(f.rsvd, 0x7777U);

  std::string message(238, '\0');
  put32(message, 0, 0x00020004);  // attr: UMSGID valid, read
  message.replace(4, 4, "From");
  message.replace(40, 2, "To");
  message.replace(76, 4, "Subj");
  put16(message, 148, 2);           // orig zone
  put16(message, 150, 5020);        // orig net
  put16(message, 156, 1);           // dest zone
  put32(message, 164, 0x9E614091);  // date_written
  put32(message, 168, 0x9E614092);  // date_arrived
  put16(message, 172, 0xFFC4);      // utc_ofs -60
  put32(message, 174, 7);           // replyto
  put32(message, 178, 8);           // replies[0]
  put32(message, 210, 9);           // replies[8]
  put32(message, 214, 1234);        // umsgid
  message.replace(218, 19, "17 Apr 12  19:51:02");
  MessageHeader m = decode_message_header(at(message));
  EXPECT_EQ(m.attr, 0x00020004U);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.from.data())), "From");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.to.data())), "To");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.subj.data())), "Subj");
  EXPECT_EQ(m.orig.zone, 2);
  EXPECT_EQ(m.orig.net, 5020);
  EXPECT_EQ(m.dest.zone, 1);
  EXPECT_EQ(m.date_written, 0x9E614091U);
  EXPECT_EQ(m.date_arrived, 0x9E614092U);
  EXPECT_EQ(m.utc_ofs, -60);
  EXPECT_EQ(m.replyto, 7U);
  EXPECT_EQ(m.replies[0], 8U);
  EXPECT_EQ(m.replies[8], 9U);
  EXPECT_EQ(m.umsgid, 1234U);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.ftsc_date.data())), "17 Apr 12  19:51:02");
  // The checker's own reading of the same bytes (from the frame's start),
  // and the writer's bytes.
  const std::string whole = frame + message;
  MessageFacts facts;
  decode_message_facts(at(whole), facts);
  EXPECT_EQ(facts.attr, 0x00020004U);
  EXPECT_EQ(facts.umsgid, 1234U);
  EXPECT_EQ(facts.date_written, 0x9E614091U);
  EXPECT_EQ(facts.date_arrived, 0x9E614092U);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(facts.to.data())), "To");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(facts.subj.data())), "Subj");
  std::string written(238, '\0');
  encode_message_header(m, reinterpret_cast<std::uint8_t*>(written.data()));
  EXPECT_EQ(written, message);
  std::string frame_written(28, '\0');
  encode_frame_header(f, reinterpret_cast<std::uint8_t*>(frame_written.data()));
  EXPECT_EQ(frame_written, frame);
}

TEST(SquishFormat, FreshBaseByteForByte) {
  BaseFiles files = BaseWriter().files();
  std::string expected(256, '\0');
  expected[1] = 0x01;    // len 256
  expected[20] = 0x01;   // uid 1
  expected[121] = 0x01;  // end_frame 256
  expected[130] = 0x1C;  // sz_sqhdr 28
  EXPECT_EQ(files.data, expected);
  EXPECT_EQ(files.index, "");
  EXPECT_EQ(files.lastread, "");
}

TEST(SquishFormat, FirstMessage) {
  BaseWriter writer;
  Message m = make_message("Sysop", "Kostya Pakhomov", "Hi", "Text\r");
  EXPECT_EQ(writer.add(m), 1U);
  BaseFiles files = writer.files();
  const BaseHeader& h = writer.header();
  EXPECT_EQ(h.num_msg, 1U);
  EXPECT_EQ(h.high_msg, 1U);
  EXPECT_EQ(h.uid, 2U);
  EXPECT_EQ(h.begin_frame, 256U);
  EXPECT_EQ(h.last_frame, 256U);
  EXPECT_EQ(h.end_frame, 256U + 28 + 238 + 5);
  EXPECT_EQ(files.data.size(), h.end_frame);
  EXPECT_EQ(files.data.substr(256, 4), "\x53\x44\xAE\xAF");
  ASSERT_EQ(files.index.size(), 12U);
  IndexRecord r = decode_index_record(bytes(files.index, 0));
  EXPECT_EQ(r.ofs, 256U);
  EXPECT_EQ(r.umsgid, 1U);
  EXPECT_EQ(r.hash, 0x70C08876U);
  // Some of the message header's fields, read back from the bytes written.
  MessageHeader back = decode_message_header(bytes(files.data, 256 + 28));
  EXPECT_EQ(back.attr, kAttrUmsgidValid);
  EXPECT_EQ(back.umsgid, 1U);
  EXPECT_EQ(back.orig.net, 5020);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.subj.data())), "Hi");
  EXPECT_EQ(files.data.substr(256 + 28 + 238), "Text\r");
}

}  // namespace
}  // namespace areareap::squish
