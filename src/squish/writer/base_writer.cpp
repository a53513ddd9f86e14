// The base writer: messages added and deleted as a sound writer does it.
#include "squish/writer/base_writer.h"

#include <algorithm>
#include <cstring>

namespace areareap::squish {
namespace {

// The copy stops at N - 1 bytes, so the zero fill leaves at least one zero after the text; longer
// text is cut without notice.
template <std::size_t N>
void set_text(std::array<std::uint8_t, N>& field, const std::string& text) {
  field.fill(0);
  std::memcpy(field.data(), text.data(), std::min(text.size(), N - 1));
}

// The offset is not checked against the size, and the pointer dies when the string is resized, so
// callers fetch it anew for each use.
std::uint8_t* bytes_of(std::string& s, std::uint32_t offset) {
  return reinterpret_cast<std::uint8_t*>(s.data()) + offset;
}
const std::uint8_t* bytes_of(const std::string& s, std::uint32_t offset) {
  return reinterpret_cast<const std::uint8_t*>(s.data()) + offset;
}

// 17 Apr 2012 19:51:02 as a packed date and time.
constexpr std::uint32_t kSampleDate =
    (17U | (4U << 5) | (32U << 9)) | ((1U | (51U << 5) | (19U << 11)) << 16);

}  // namespace

Message make_message(const std::string& from, const std::string& to, const std::string& subject,
                     const std::string& text, const std::string& control) {
  Message m;
  set_text(m.header.from, from);
  set_text(m.header.to, to);
  set_text(m.header.subj, subject);
  set_text(m.header.ftsc_date, "17 Apr 12  19:51:02");
  // The low half packs the date, with years counted from 1980 (32 is 2012); the high half packs
  // the time in two-second steps, so 1 stands for :02.
  m.header.date_written = kSampleDate;
  m.header.date_arrived = kSampleDate;
  m.header.orig = {2, 5020, 1, 0};
  m.control = control;
  m.text = text;
  return m;
}

BaseWriter::BaseWriter() : data_(kBaseHeaderSize, '\0') {
  put_header();
}

BaseWriter::BaseWriter(std::string data, const std::string& index) : data_(std::move(data)) {
  // Padding with zeros keeps the header decode inside the buffer when the data is short or empty.
  if (data_.size() < kBaseHeaderSize) {
    data_.resize(kBaseHeaderSize, '\0');
  }
  header_ = decode_base_header(bytes_of(data_, 0));
  // Only whole index records are read; leftover bytes at the end are ignored.
  for (std::size_t at = 0; at + kIndexRecordSize <= index.size(); at += kIndexRecordSize) {
    index_.push_back(decode_index_record(bytes_of(index, static_cast<std::uint32_t>(at))));
  }
}

// This is a decoded copy: a change to it reaches the base only through put_frame.
FrameHeader BaseWriter::frame_at(std::uint32_t offset) const {
  return decode_frame_header(bytes_of(data_, offset));
}

void BaseWriter::put_frame(std::uint32_t offset, const FrameHeader& frame) {
  encode_frame_header(frame, bytes_of(data_, offset));
}

// Changes to header_ do not show in data_ until this runs, which is why add and remove call it
// once their chains and counts are settled.
void BaseWriter::put_header() {
  encode_base_header(header_, bytes_of(data_, 0));
}

// Unlinks and returns the first free frame with room for `length` bytes, or 0.
std::uint32_t BaseWriter::take_free_frame(std::uint32_t length) {
  // Offset 0 is where the base header lies, so it can serve as the end of a chain and as "none
  // found".
  for (std::uint32_t at = header_.free_frame; at != 0; at = frame_at(at).next_frame) {
    FrameHeader frame = frame_at(at);
    if (frame.frame_length < length) {
      continue;
    }
    unlink(at, header_.free_frame, header_.last_free_frame);
    return at;
  }
  return 0;
}

// Takes the frame at `offset` out of the chain whose ends are `head` and
// `tail`, joining its neighbours.
void BaseWriter::unlink(std::uint32_t offset, std::uint32_t& head, std::uint32_t& tail) {
  // With frames A, B and C, taking out B joins A to C; taking out A makes B the head with no
  // previous frame. The removed frame keeps its own old links until link_tail overwrites them.
  FrameHeader frame = frame_at(offset);
  if (frame.prev_frame != 0) {
    FrameHeader prev = frame_at(frame.prev_frame);
    prev.next_frame = frame.next_frame;
    put_frame(frame.prev_frame, prev);
  } else {
    head = frame.next_frame;
  }
  if (frame.next_frame != 0) {
    FrameHeader next = frame_at(frame.next_frame);
    next.prev_frame = frame.prev_frame;
    put_frame(frame.next_frame, next);
  } else {
    tail = frame.prev_frame;
  }
}

// Puts the frame at `offset` at the end of the chain whose ends are `head`
// and `tail`.
void BaseWriter::link_tail(std::uint32_t offset, std::uint32_t& head, std::uint32_t& tail) {
  FrameHeader frame = frame_at(offset);
  frame.next_frame = 0;
  frame.prev_frame = tail;
  put_frame(offset, frame);
  if (tail != 0) {
    FrameHeader last = frame_at(tail);
    last.next_frame = offset;
    put_frame(tail, last);
  } else {
    head = offset;
  }
  // The tail moves last, since the steps above still need the old one.
  tail = offset;
}

std::uint32_t BaseWriter::add(Message message) {
  // Numbers go up with each message and are not handed out again after a removal, so appending to
  // index_ keeps it sorted for the search in remove.
  std::uint32_t umsgid = header_.uid++;
  message.header.umsgid = umsgid;
  message.header.attr |= kAttrUmsgidValid;
  auto length =
      static_cast<std::uint32_t>(kMessageHeaderSize + message.control.size() + message.text.size());

  FrameHeader frame;
  std::uint32_t at = take_free_frame(length);
  if (at != 0) {
    // A reused frame keeps its full size: a 300-byte frame taken for 250 bytes still has
    // frame_length 300, with msg_length 250.
    frame.frame_length = frame_at(at).frame_length;
  } else {
    at = header_.end_frame;
    frame.frame_length = length;
    data_.resize(at + kFrameHeaderSize + length);
    header_.end_frame = at + kFrameHeaderSize + length;
  }
  frame.msg_length = length;
  frame.clen = static_cast<std::uint32_t>(message.control.size());
  // The frame must be in data_ before link_tail, which reads it back to set its links.
  put_frame(at, frame);
  std::uint32_t body = at + kFrameHeaderSize;
  encode_message_header(message.header, bytes_of(data_, body));
  std::memcpy(bytes_of(data_, body + kMessageHeaderSize), message.control.data(),
              message.control.size());
  std::memcpy(bytes_of(data_, body + kMessageHeaderSize + frame.clen), message.text.data(),
              message.text.size());

  link_tail(at, header_.begin_frame, header_.last_frame);
  header_.num_msg = header_.high_msg = header_.num_msg + 1;
  index_.push_back({at, umsgid, index_hash(message.header)});
  put_header();
  return umsgid;
}

bool BaseWriter::remove(std::uint32_t umsgid) {
  // The index is in UMSGID order: a large base finds its message quickly.
  auto found = std::lower_bound(
      index_.begin(), index_.end(), umsgid,
      [](const IndexRecord& r, std::uint32_t wanted) { return r.umsgid < wanted; });
  // The search yields the first number not below the wanted one: among 1, 2 and 4, looking for 3
  // lands on 4.
  if (found == index_.end() || found->umsgid != umsgid) {
    return false;
  }
  // The offset is copied out first because erase invalidates the iterator.
  std::uint32_t at = found->ofs;
  index_.erase(found);
  // This must precede link_tail below, which overwrites the links needed to join the neighbours.
  unlink(at, header_.begin_frame, header_.last_frame);
  // A freed frame keeps its length and its old bytes; it holds no message.
  FrameHeader frame = frame_at(at);
  frame.frame_type = kFrameFree;
  frame.msg_length = 0;
  frame.clen = 0;
  put_frame(at, frame);
  link_tail(at, header_.free_frame, header_.last_free_frame);
  header_.num_msg = header_.high_msg = header_.num_msg - 1;
  put_header();
  return true;
}

BaseFiles BaseWriter::files(const std::vector<std::uint32_t>& lastread) const {
  BaseFiles out;
  out.data = data_;
  out.index.resize(index_.size() * kIndexRecordSize);
  for (std::size_t i = 0; i < index_.size(); ++i) {
    encode_index_record(index_[i],
                        bytes_of(out.index, static_cast<std::uint32_t>(i * kIndexRecordSize)));
  }
  out.lastread.resize(lastread.size() * kLastreadSlotSize);
  for (std::size_t i = 0; i < lastread.size(); ++i) {
    put_u32(bytes_of(out.lastread, static_cast<std::uint32_t>(i * kLastreadSlotSize)), lastread[i]);
  }
  return out;
}

}  // namespace areareap::squish
