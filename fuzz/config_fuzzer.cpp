// Any bytes as a configuration file: the pieces are the text as a DOS text
// mode gives it (CR LF read as LF, nothing from a Ctrl-Z on), cut into lines
// of at most 1023 characters; an echo area's tag and path are whole words;
// and the quoted path gives back exactly the path.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "areareap/config_reader.h"
#include "areareap/options.h"
#include "common/memory_file.h"
#include "platform/platform.h"
#include "short_read_file.h"

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The text as the program should see it, worked out the plain way.
std::string text_mode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size && data[i] != 0x1a; ++i) {
    if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') {
      continue;
    }
    out.push_back(static_cast<char>(data[i]));
  }
  return out;
}

bool is_word(std::string_view word) {
  return !word.empty() && word.find_first_of(std::string(" \t\n\0", 4)) == std::string::npos;
}

// Undoes sh quoting of one word made only of plain runs, '...' runs and \'.
bool sh_unquote(const std::string& quoted, std::string& word) {
  word.clear();
  for (std::size_t i = 0; i < quoted.size();) {
    if (quoted[i] == '\'') {
      std::size_t close = quoted.find('\'', i + 1);
      if (close == std::string::npos) {
        return false;
      }
      word.append(quoted, i + 1, close - i - 1);
      i = close + 1;
    } else if (quoted[i] == '\\' && i + 1 < quoted.size()) {
      word.push_back(quoted[i + 1]);
      i += 2;
    } else if (std::strchr("_./:@%+,=-", quoted[i]) != nullptr ||
               std::isalnum(static_cast<unsigned char>(quoted[i])) != 0) {
      word.push_back(quoted[i++]);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::unique_ptr<areareap::Platform> platform = areareap::make_system_platform();
  // Reads of a few bytes meet every boundary; whole reads take the road a
  // real file mostly takes.
  std::size_t chunk = size == 0 ? 1 : (data[0] % 2 == 0 ? size : (data[0] % 17) + 1);
  areareap::ShortReadFile file(std::string(reinterpret_cast<const char*>(data), size));
  file.read_at_most(chunk);
  areareap::ConfigReader reader(file);
  std::string whole;
  std::string_view piece;
  std::string quoted;
  std::string unquoted;
  bool last_was_short = false;
  bool at_line_start = true;
  while (reader.next_piece(piece)) {
    require(!last_was_short);  // only the very last piece may end early
    require(reader.piece_starts_line() == at_line_start);
    at_line_start = piece.back() == '\n';
    require(!piece.empty() && piece.size() <= areareap::kPieceMax);
    std::size_t line_end = piece.find('\n');
    require(line_end == std::string::npos || line_end == piece.size() - 1);
    last_was_short = line_end == std::string::npos && piece.size() < areareap::kPieceMax;
    whole += piece;

    areareap::EchoArea area;
    if (areareap::parse_echo_area(piece, area)) {
      require(is_word(area.tag) && is_word(area.path));
      require(piece.find(area.path) != std::string::npos);
      require(platform->quote_argument(area.path, quoted) == 0);
      require(sh_unquote(quoted, unquoted) && unquoted == area.path);
    } else if (areareap::unfollowed_line(piece, area) == areareap::Unfollowed::kOtherArea) {
      // An area of another kind: words of the piece, as an echo area's are.
      require(is_word(area.tag) && is_word(area.path));
      require(piece.find(area.path) != std::string::npos);
    }
  }
  require(whole == text_mode(data, size));
  require(reader.error() == 0);
  return 0;
}
