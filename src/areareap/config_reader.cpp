#include "areareap/config_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "areareap/options.h"
#include "areareap/word_split.h"
#include "platform/ascii.h"

namespace areareap {
namespace {

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;
constexpr char kCtrlZ = '\x1a';
constexpr char kEchoAreaKeyword[] = "EchoArea";

// Takes the next word of `text` from `pos` on; empty when there is none.
// A word is passed eight bytes at a time while none of them ends it.
std::string_view next_word(std::string_view text, std::size_t& pos) {
  const std::size_t size = text.size();
  while (pos < size && char_class(text[pos]) == kSeparator) {
    ++pos;
  }
  std::size_t start = pos;
  for (std::uint64_t bytes = 0; pos + sizeof(bytes) <= size; pos += sizeof(bytes)) {
    std::memcpy(&bytes, text.data() + pos, sizeof(bytes));
    if (holds_word_end(bytes)) {
      break;
    }
  }
  while (pos < size && char_class(text[pos]) == kWordChar) {
    ++pos;
  }
  std::string_view word = text.substr(start, pos - start);
  if (pos < size && char_class(text[pos]) == kEndOfText) {
    pos = size;
  }
  return word;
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
    error_ = static_cast<int>(-n);
    return false;
  }
  pos_ = 0;
  len_ = static_cast<std::size_t>(n);
  special_at_ = kNotLooked;
  return true;
}

// The first carriage return or Ctrl-Z at or after `from`, or len_; looked
// for once for many lines.
std::size_t ConfigReader::next_special(std::size_t from) {
  if (special_at_ == kNotLooked || special_at_ < from) {
    special_at_ = len_;
    for (char special : {'\r', kCtrlZ}) {
      const void* found = std::memchr(buffer_.data() + from, special, special_at_ - from);
      if (found != nullptr) {
        special_at_ = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
      }
    }
  }
  return special_at_;
}

int ConfigReader::next_char() {
  if (pos_ == len_ && !fill()) {
    return -1;
  }
  char c = buffer_[pos_++];
  if (c == kCtrlZ) {
    ended_ = true;
    pos_ = len_;
    return -1;
  }
  if (c == '\r' && (pos_ < len_ || fill()) && buffer_[pos_] == '\n') {
    ++pos_;
    c = '\n';
  }
  return static_cast<unsigned char>(c);
}

bool ConfigReader::next_piece(std::string_view& piece) {
  // Most lines lie whole in the buffer with nothing to translate: they are
  // handed out where they stand.
  if (pos_ < len_) {
    const char* start = buffer_.data() + pos_;
    std::size_t size = std::min(len_ - pos_, kPieceMax);
    const void* line_end = std::memchr(start, '\n', size);
    if (line_end != nullptr) {
      size = static_cast<std::size_t>(static_cast<const char*>(line_end) - start) + 1;
    }
    if ((line_end != nullptr || size == kPieceMax) && pos_ + size <= next_special(pos_)) {
      pos_ += size;
      return hand_out(std::string_view(start, size), piece);
    }
  }
  if (!next_piece_translated()) {
    return false;
  }
  return hand_out(scratch_, piece);
}

bool ConfigReader::hand_out(std::string_view text, std::string_view& piece) {
  piece = text;
  piece_starts_line_ = next_starts_line_;
  next_starts_line_ = text.back() == '\n';
  return true;
}

bool ConfigReader::next_piece_translated() {
  std::string& piece = scratch_;
  piece.clear();
  while (piece.size() < kPieceMax) {
    if (pos_ == len_ && !fill()) {
      break;
    }
    std::size_t end = std::min(len_, pos_ + (kPieceMax - piece.size()));
    std::size_t run = end;
    for (char special : {'\n', '\r', kCtrlZ}) {
      const void* found = std::memchr(buffer_.data() + pos_, special, run - pos_);
      if (found != nullptr) {
        run = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
      }
    }
    piece.append(buffer_.data() + pos_, run - pos_);
    pos_ = run;
    if (run == end) {
      continue;
    }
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

namespace {

// Whether the first word of `text` is the EchoArea keyword, in any case;
// `pos` is then just past it. Most lines are not echo areas: their first
// word is not read to its end.
bool starts_with_keyword(std::string_view text, std::size_t& pos) {
  constexpr std::string_view keyword = kEchoAreaKeyword;
  while (pos < text.size() && char_class(text[pos]) == kSeparator) {
    ++pos;
  }
  if (text.size() - pos < keyword.size()) {
    return false;
  }
  if (!equal_ignoring_ascii_case(text.substr(pos, keyword.size()), keyword)) {
    return false;
  }
  pos += keyword.size();
  return pos == text.size() || char_class(text[pos]) != kWordChar;
}

}  // namespace

bool parse_echo_area(std::string_view piece, EchoArea& area) {
  std::size_t pos = 0;
  if (!starts_with_keyword(piece, pos)) {
    return false;
  }
  if (pos < piece.size() && char_class(piece[pos]) == kEndOfText) {
    return false;  // the text ends with the keyword
  }
  std::string_view tag = next_word(piece, pos);
  std::string_view path = next_word(piece, pos);
  if (path.empty()) {
    return false;
  }
  area.tag = tag;
  area.path = path;
  return true;
}

namespace {

constexpr std::string_view kIncludeKeyword = "include";
constexpr std::string_view kAreaSuffix = "area";
constexpr std::string_view kServiceAreas[] = {"netarea", "netmailarea", "badarea", "dupearea"};

// A keyword is letters only: ";EchoArea" is a comment.
bool area_keyword(std::string_view word) {
  return word.size() > kAreaSuffix.size() &&
         std::all_of(word.begin(), word.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }) &&
         equal_ignoring_ascii_case(word.substr(word.size() - kAreaSuffix.size()), kAreaSuffix);
}

}  // namespace

Unfollowed unfollowed_line(std::string_view piece, EchoArea& area) {
  std::size_t pos = 0;
  std::string_view keyword = next_word(piece, pos);
  if (keyword.size() == kIncludeKeyword.size() &&
      equal_ignoring_ascii_case(keyword, kIncludeKeyword)) {
    return Unfollowed::kInclude;
  }
  if (!area_keyword(keyword) || (keyword.size() == std::string_view(kEchoAreaKeyword).size() &&
                                 equal_ignoring_ascii_case(keyword, kEchoAreaKeyword))) {
    return Unfollowed::kNone;
  }
  auto is_keyword = [keyword](std::string_view service) {
    return keyword.size() == service.size() && equal_ignoring_ascii_case(keyword, service);
  };
  if (std::any_of(std::begin(kServiceAreas), std::end(kServiceAreas), is_keyword)) {
    return Unfollowed::kNone;
  }
  std::string_view tag = next_word(piece, pos);
  std::string_view path = next_word(piece, pos);
  if (path.empty()) {
    return Unfollowed::kNone;
  }
  area.tag = tag;
  area.path = path;
  return Unfollowed::kOtherArea;
}

}  // namespace areareap
