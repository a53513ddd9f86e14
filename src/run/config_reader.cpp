/*
 * Delivers the configuration text in pieces and picks tag and path out of the pieces that name an
 * echo area. next_piece draws on next_char, which turns CR LF into LF and calls fill whenever the
 * shared buffer is used up. Once a Ctrl-Z, an empty read or a failed read sets the end flag,
 * nothing more is read.
 */
#include "run/config_reader.h"

#include "run/run_state.h"

namespace areareap {
namespace {

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
constexpr char kCtrlZ = '\x1a';
constexpr char kEchoAreaKeyword[] = "EchoArea";

bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

char fold_case(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_case(a[i]) != fold_case(b[i])) {
      return false;
    }
  }
  return true;
}

// Takes the next word of `text` from `pos` on; empty when there is none.
std::string_view next_word(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && is_separator(text[pos])) {
    ++pos;
  }
  std::size_t start = pos;
  while (pos < text.size() && !is_separator(text[pos])) {
    ++pos;
  }
  return text.substr(start, pos - start);
}

}  // namespace

ConfigReader::ConfigReader(File& file) : file_(file), buffer_(kReadChunk) {}

bool ConfigReader::fill() {
  if (ended_) {
    return false;
  }
  long n = file_.read(buffer_.data(), buffer_.size());
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  pos_ = 0;
  len_ = static_cast<std::size_t>(n);
  return true;
}

int ConfigReader::next_char() {
  if (pos_ == len_ && !fill()) {
    return -1;
  }
  char c = buffer_[pos_++];
  if (c == kCtrlZ) {
    ended_ = true;
    // Drops what is left in the buffer, so the next call goes to fill, which the flag stops.
    pos_ = len_;
    return -1;
  }
  // A CR may be the last byte of a chunk. fill then resets pos_ to 0, and the LF is looked for
  // there.
  if (c == '\r' && (pos_ < len_ || fill()) && buffer_[pos_] == '\n') {
    ++pos_;
    c = '\n';
  }
  // Byte 0xFF must come out as 255, not as the end mark -1.
  return static_cast<unsigned char>(c);
}

bool ConfigReader::next_piece(std::string& piece) {
  piece.clear();
  // A line of 1500 characters and its LF comes as pieces of 1023 and 478.
  while (piece.size() < kPieceMax) {
    int c = next_char();
    if (c < 0) {
      break;
    }
    piece.push_back(static_cast<char>(c));
    if (c == '\n') {
      break;
    }
  }
  return !piece.empty();
}

bool parse_echo_area(std::string_view piece, EchoArea& area) {
  // A NUL byte ends the line's text, as it would in any C string.
  piece = piece.substr(0, piece.find('\0'));
  std::size_t pos = 0;
  if (!equal_ignoring_case(next_word(piece, pos), kEchoAreaKeyword)) {
    return false;
  }
  std::string_view tag = next_word(piece, pos);
  std::string_view path = next_word(piece, pos);
  // An empty path also covers a missing tag; `area` is then left untouched.
  if (path.empty()) {
    return false;
  }
  area.tag.assign(tag);
  area.path.assign(path);
  return true;
}

}  // namespace areareap
