// The Squish records and the hash, against the format's own check values.
#include <gtest/gtest.h>

#include "squish/base_writer.h"
#include "squish/format.h"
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
  // Every field survives a round trip through its bytes.
  MessageHeader back = decode_message_header(bytes(files.data, 256 + 28));
  EXPECT_EQ(back.attr, kAttrUmsgidValid);
  EXPECT_EQ(back.umsgid, 1U);
  EXPECT_EQ(back.orig.net, 5020);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.subj.data())), "Hi");
  EXPECT_EQ(files.data.substr(256 + 28 + 238), "Text\r");
}

}  // namespace
}  // namespace areareap::squish
