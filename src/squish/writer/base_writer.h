// Writes Squish message bases the way a sound writer does: a new message
// takes the first free frame that is large enough or a new frame at the end,
// a deleted one goes to the tail of the free chain, and the index follows the
// message chain. The base is held in memory; the tests, the fuzz target and
// the example installation write its files where they need them.
#ifndef AREAREAP_SQUISH_WRITER_BASE_WRITER_H_
#define AREAREAP_SQUISH_WRITER_BASE_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "squish/format/format.h"
#include "squish/format/message_header.h"

namespace areareap::squish {

struct Message {
  MessageHeader header;
  std::string control;  // kludge lines, each starting with 0x01
  std::string text;
};

// The three files of a base, byte for byte.
struct BaseFiles {
  std::string data;      // .sqd
  std::string index;     // .sqi
  std::string lastread;  // .sql
};

// A message with the given names, subject and text, and a date.
Message make_message(const std::string& from, const std::string& to, const std::string& subject,
                     const std::string& text, const std::string& control = "");

class BaseWriter {
 public:
  BaseWriter();
  // Goes on writing a sound base given as its data file and index, as a
  // writer that opens an existing area does.
  BaseWriter(std::string data, const std::string& index);

  // Adds a message at the end of the chain; returns the UMSGID it was given
  // (stored in its header with the UMSGID-valid attribute).
  std::uint32_t add(Message message);
  // Deletes the message with this UMSGID; false when there is none.
  bool remove(std::uint32_t umsgid);

  const BaseHeader& header() const { return header_; }
  // The files as they stand, the lastread file holding `lastread`.
  BaseFiles files(const std::vector<std::uint32_t>& lastread = {}) const;

 private:
  FrameHeader frame_at(std::uint32_t offset) const;
  void put_frame(std::uint32_t offset, const FrameHeader& frame);
  void put_header();
  std::uint32_t take_free_frame(std::uint32_t length);
  void unlink(std::uint32_t offset, std::uint32_t& head, std::uint32_t& tail);
  void link_tail(std::uint32_t offset, std::uint32_t& head, std::uint32_t& tail);

  BaseHeader header_;
  std::string data_;
  std::vector<IndexRecord> index_;
};

}  // namespace areareap::squish

#endif  // AREAREAP_SQUISH_WRITER_BASE_WRITER_H_
