// Reading the Squish configuration file: pieces of lines, and echo areas.
#ifndef AREAREAP_AREAREAP_CONFIG_READER_H_
#define AREAREAP_AREAREAP_CONFIG_READER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace areareap {

// Reads a configuration file the way the text mode of the systems it comes
// from does: a CR LF pair is a line end (a lone CR stays a character), and a
// Ctrl-Z byte ends the text. A read error ends it too, and is kept for the
// caller to report.
class ConfigReader {
 public:
  explicit ConfigReader(File& file);

  // Takes the next piece: a line with its line end, or the next kPieceMax
  // characters of a longer line. False when the text is over. The piece is
  // valid until the next call.
  bool next_piece(std::string_view& piece);

  // False when the last piece continues a line longer than a piece: the
  // rest of a long line is never a line of its own.
  bool piece_starts_line() const { return piece_starts_line_; }

  // The error code of a read that failed, or 0 when the text ended normally.
  int error() const { return error_; }

 private:
  std::size_t next_special(std::size_t from);
  // The general road, character by character, into `scratch_`.
  bool next_piece_translated();
  bool hand_out(std::string_view text, std::string_view& piece);
  // The next character after translation, or -1 at the end of the text.
  int next_char();
  bool fill();

  File& file_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  // Where the buffer holds its next carriage return or Ctrl-Z at or after
  // pos_ (len_ when it holds none), as far as it was looked for.
  static constexpr std::size_t kNotLooked = static_cast<std::size_t>(-1);
  std::size_t special_at_ = kNotLooked;
  bool ended_ = false;
  int error_ = 0;
  bool piece_starts_line_ = true;
  bool next_starts_line_ = true;
  std::string scratch_;
};

// The words of an echo-area line, valid as long as the piece they were
// taken from.
struct EchoArea {
  std::string_view tag;   // the area's name, for the log
  std::string_view path;  // path and base name of the area's files, as written
};

// True when the piece is an echo-area line: first word "EchoArea" in any
// letter case, then a tag and a path. Words are separated by blanks, tabs and
// line ends; what follows the path is ignored.
bool parse_echo_area(std::string_view piece, EchoArea& area);

// Lines of a configuration (a fidoconfig's, mostly) that areareap does not
// follow, so that the areas they lead to are never checked.
enum class Unfollowed {
  kNone,
  kInclude,       // "include FILE": the areas in FILE
  kVariablePath,  // an EchoArea path with a [variable] in it, no such file there
  kOtherArea,     // an area keyword other than EchoArea (LocalArea, ...), with a path
};
constexpr int kUnfollowedKinds = 3;  // the kinds above but kNone

// Whether the piece is an include line, or a line of an area keyword other
// than EchoArea with a tag and a path (then `area` gets them). The tosser's
// own netmail, bad and dupe areas (NetArea, NetmailArea, BadArea,
// DupeArea) are no echo areas, and areareap never checks them: they count
// as nothing here. An EchoArea line's [variable] is for the caller to see.
Unfollowed unfollowed_line(std::string_view piece, EchoArea& area);

}  // namespace areareap

#endif  // AREAREAP_AREAREAP_CONFIG_READER_H_
