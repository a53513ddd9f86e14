// Sound bases of any size, laid out frame by frame: the base header, the
// frame headers and the messages are patches of bytes at their offsets and
// everything else is zeros (the slack of a frame, a free frame's old bytes,
// a tail past the frames), so that a base of 4 GiB costs a few KiB of memory
// and, on the disk, a sparse file.
#ifndef AREAREAP_TESTS_SPREAD_BASE_H_
#define AREAREAP_TESTS_SPREAD_BASE_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "squish/format/format.h"
#include "squish/format/message_header.h"
#include "squish/writer/base_writer.h"

namespace areareap::squish {

// One frame in the order of the file. A message's frame holds its header
// and text; a free one nothing but its header.
struct SpreadFrame {
  std::uint32_t frame_length = 0;
  bool message = false;
  std::string body;  // message header and text, for a message
  std::uint32_t umsgid = 0;
  std::uint32_t hash = 0;
};

// A message's frame whose text is `text` bytes long, in a frame of
// `frame_length` bytes (at least the message's own length).
inline SpreadFrame spread_message(std::uint32_t umsgid, std::size_t text,
                                  std::uint32_t frame_length = 0) {
  Message m = make_message("Sysop", "All", "Far " + std::to_string(umsgid),
                           std::string(text, static_cast<char>('a' + umsgid % 26)) + "\r");
  m.header.umsgid = umsgid;
  m.header.attr |= kAttrUmsgidValid;
  SpreadFrame frame;
  frame.message = true;
  frame.body.assign(kMessageHeaderSize, '\0');
  encode_message_header(m.header, reinterpret_cast<std::uint8_t*>(&frame.body[0]));
  frame.body += m.text;
  frame.frame_length = std::max(frame_length, static_cast<std::uint32_t>(frame.body.size()));
  frame.umsgid = umsgid;
  frame.hash = index_hash(m.header);
  return frame;
}

inline SpreadFrame spread_free(std::uint32_t frame_length) {
  SpreadFrame frame;
  frame.frame_length = frame_length;
  return frame;
}

struct SpreadBase {
  std::vector<std::pair<std::uint64_t, std::string>> patches;  // the data file's bytes
  std::uint64_t size = 0;                                      // the data file's length
  std::string index;
  std::vector<std::uint64_t> offsets;  // each frame's
};

// Lays out `frames` end to end from the base header on. The message chain
// runs in the order of the file; the free chain in `free_order` (positions
// in `frames` of its frames, head first), or in the order of the file when
// that is empty. The data file is `size` long, or ends with the frames when
// `size` is 0.
inline SpreadBase spread_base(const std::vector<SpreadFrame>& frames,
                              std::vector<std::size_t> free_order = {}, std::uint64_t size = 0) {
  SpreadBase base;
  std::uint64_t at = kBaseHeaderSize;
  std::vector<std::size_t> messages;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    base.offsets.push_back(at);
    at += kFrameHeaderSize + frames[i].frame_length;
    if (frames[i].message) {
      messages.push_back(i);
    }
  }
  if (free_order.empty()) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (!frames[i].message) {
        free_order.push_back(i);
      }
    }
  }
  auto offset = [&](std::size_t i) { return static_cast<std::uint32_t>(base.offsets[i]); };
  std::vector<FrameHeader> headers(frames.size());
  auto link = [&](const std::vector<std::size_t>& chain) {
    for (std::size_t k = 0; k < chain.size(); ++k) {
      headers[chain[k]].prev_frame = k == 0 ? 0 : offset(chain[k - 1]);
      headers[chain[k]].next_frame = k + 1 == chain.size() ? 0 : offset(chain[k + 1]);
    }
  };
  link(messages);
  link(free_order);

  BaseHeader header;
  header.num_msg = header.high_msg = static_cast<std::uint32_t>(messages.size());
  header.uid = 1;
  for (std::size_t i : messages) {
    header.uid = std::max(header.uid, frames[i].umsgid + 1);
  }
  if (!messages.empty()) {
    header.begin_frame = offset(messages.front());
    header.last_frame = offset(messages.back());
  }
  if (!free_order.empty()) {
    header.free_frame = offset(free_order.front());
    header.last_free_frame = offset(free_order.back());
  }
  header.end_frame = static_cast<std::uint32_t>(at);
  std::string head(kBaseHeaderSize, '\0');
  encode_base_header(header, reinterpret_cast<std::uint8_t*>(&head[0]));
  base.patches.emplace_back(0, head);

  for (std::size_t i = 0; i < frames.size(); ++i) {
    FrameHeader& f = headers[i];
    f.frame_length = frames[i].frame_length;
    f.frame_type = frames[i].message ? kFrameNormal : kFrameFree;
    f.msg_length = static_cast<std::uint32_t>(frames[i].body.size());
    std::string bytes(kFrameHeaderSize, '\0');
    encode_frame_header(f, reinterpret_cast<std::uint8_t*>(&bytes[0]));
    base.patches.emplace_back(base.offsets[i], bytes + frames[i].body);
  }
  for (std::size_t i : messages) {
    std::string record(kIndexRecordSize, '\0');
    encode_index_record({offset(i), frames[i].umsgid, frames[i].hash},
                        reinterpret_cast<std::uint8_t*>(&record[0]));
    base.index += record;
  }
  base.size = size != 0 ? size : at;
  return base;
}

}  // namespace areareap::squish

#endif  // AREAREAP_TESTS_SPREAD_BASE_H_
