// Squish bases for the tests, written fresh by the base writer, and ways to
// look into and damage their files.
#ifndef AREAREAP_TESTS_SQUISH_BASES_H_
#define AREAREAP_TESTS_SQUISH_BASES_H_

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/memory_file.h"
#include "platform/platform.h"
#include "short_read_file.h"
#include "squish/check/checker.h"
#include "squish/format/format.h"
#include "squish/format/message_header.h"
#include "squish/writer/base_writer.h"

namespace areareap::squish {

enum class BaseKind {
  kEmpty,          // no message
  kOneMessage,     // one message without control information
  kFiveMessages,   // with control information, one read, one to an 8-bit name
  kWithDeletions,  // five added, two deleted, one more added into a free frame
  kLoneNul,        // five messages whose control information is a lone NUL (clen 1)
};

inline const char* kind_name(BaseKind kind) {
  switch (kind) {
    case BaseKind::kEmpty:
      return "empty";
    case BaseKind::kOneMessage:
      return "one message";
    case BaseKind::kFiveMessages:
      return "five messages";
    case BaseKind::kWithDeletions:
      return "with deletions";
    case BaseKind::kLoneNul:
      return "lone NUL control information";
  }
  return "?";
}

// The text of the longest test message, and a read block so small and odd
// that every frame and header of a test base crosses one.
constexpr std::size_t kLongText = std::size_t{200} << 10;
constexpr std::size_t kTinyBlock = 61;
constexpr std::size_t kShortRead = 7;
constexpr std::size_t kBlockSizes[] = {kReadBlock, kTinyBlock};

inline BaseWriter write_base(BaseKind kind) {
  BaseWriter writer;
  if (kind == BaseKind::kEmpty) {
    return writer;
  }
  if (kind == BaseKind::kLoneNul) {
    // As writers that count the trailing NUL of an empty control block do.
    const std::string nul(1, '\0');
    for (int i = 1; i <= 5; ++i) {
      std::size_t length = i == 4 ? kLongText : std::size_t{100} * i;
      writer.add(make_message("Sysop", "All", "Message " + std::to_string(i),
                              std::string(length, static_cast<char>('a' + i)) + "\r", nul));
    }
    return writer;
  }
  writer.add(make_message("Sysop", "All", "Welcome", "Hello.\r"));
  if (kind == BaseKind::kOneMessage) {
    return writer;
  }
  const std::string kludges = "\x01MSGID: 2:5020/1 1a2b3c4d\x01PID: test";
  Message read = make_message("Kostya Pakhomov", "Kostya Pakhomov", "Re: test", "Seen.\r", kludges);
  read.header.attr |= kAttrRead;
  writer.add(read);
  writer.add(make_message("\xe1\xf2\xe5", "\xc1\xce\xd4\xcf\xce", "8-bit",
                          std::string(300, 'x') + "\r", kludges));
  writer.add(make_message("A", "B", "short", "", ""));
  // Longer than a read block: the readers must not lose what crosses one.
  writer.add(make_message("C", "D", "long", std::string(kLongText, 'y') + "\r", kludges));
  if (kind == BaseKind::kWithDeletions) {
    writer.remove(2);
    writer.remove(4);
    writer.add(make_message("E", "F", "reuses a free frame", "z\r"));
  }
  return writer;
}

inline CheckReport check_files(const BaseFiles& files, bool with_index = true,
                               bool with_lastread = true, std::size_t block = kReadBlock,
                               bool every_frame = false) {
  ShortReadFile data(files.data);
  ShortReadFile index(files.index);
  ShortReadFile lastread(files.lastread);
  if (block == kTinyBlock) {
    // And reads that hand over less than they were asked for, as a network
    // file system's may: the readers loop.
    for (ShortReadFile* file : {&data, &index, &lastread}) {
      file->read_at_most(kShortRead);
    }
  }
  BaseInput input{&data, with_index ? &index : nullptr, with_lastread ? &lastread : nullptr, block,
                  every_frame};
  return check_base(input, 1000);
}

inline bool has_rule(const CheckReport& report, Rule rule) {
  return std::any_of(report.findings.begin(), report.findings.end(),
                     [&](const Finding& f) { return f.rule == rule; });
}

inline std::uint8_t* bytes(std::string& s, std::size_t offset) {
  return reinterpret_cast<std::uint8_t*>(s.data()) + offset;
}
inline const std::uint8_t* bytes(const std::string& s, std::size_t offset) {
  return reinterpret_cast<const std::uint8_t*>(s.data()) + offset;
}

// Changes the data file's header.
template <typename Change>
void edit_header(BaseFiles& files, Change change) {
  BaseHeader h = decode_base_header(bytes(files.data, 0));
  change(h);
  encode_base_header(h, bytes(files.data, 0));
}

// The offset of message k (0-based), as the index holds it.
inline std::uint32_t message_offset(BaseFiles& files, std::size_t k) {
  return decode_index_record(bytes(files.index, k * kIndexRecordSize)).ofs;
}

template <typename Change>
void edit_frame(BaseFiles& files, std::uint32_t offset, Change change) {
  FrameHeader f = decode_frame_header(bytes(files.data, offset));
  change(f);
  encode_frame_header(f, bytes(files.data, offset));
}

template <typename Change>
void edit_message(BaseFiles& files, std::uint32_t offset, Change change) {
  MessageHeader m = decode_message_header(bytes(files.data, offset + kFrameHeaderSize));
  change(m);
  encode_message_header(m, bytes(files.data, offset + kFrameHeaderSize));
}

template <typename Change>
void edit_record(BaseFiles& files, std::size_t k, Change change) {
  IndexRecord r = decode_index_record(bytes(files.index, k * kIndexRecordSize));
  change(r);
  encode_index_record(r, bytes(files.index, k * kIndexRecordSize));
}

}  // namespace areareap::squish

#endif  // AREAREAP_TESTS_SQUISH_BASES_H_
