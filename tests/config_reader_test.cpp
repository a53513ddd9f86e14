/*
 * Feeds texts and configuration files through ConfigReader and the line parsers and compares what
 * comes out with written tables. A ShortReadFile hands the reader its text in reads of a chosen
 * size; next_piece() then yields one piece at a time, which goes to parse_echo_area() and, if that
 * declines it, to unfollowed_line(). The tests take these steps singly first, down to the classing
 * of bytes that ends a word, and the last one runs them together over whole configurations. The
 * flag from piece_starts_line() belongs to the piece just read, so it has to be asked before the
 * next call.
 */
#include "areareap/config_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "areareap/run_state.h"
#include "areareap/word_split.h"
#include "short_read_file.h"

namespace areareap {
namespace {

// Collects all the pieces of a text. Each is copied into a string, because the reader hands out
// views and the next call may change what they show.
std::vector<std::string> pieces_of(const std::string& text, std::size_t chunk) {
  // Reads of at most `chunk` bytes: line ends and Ctrl-Z bytes fall on
  // every possible read boundary.
  ShortReadFile file(text);
  file.read_at_most(chunk);
  ConfigReader reader(file);
  std::vector<std::string> pieces;
  std::string_view piece;
  while (reader.next_piece(piece)) {
    pieces.emplace_back(piece);
  }
  return pieces;
}

// The test of eight bytes at once agrees with the class of each byte, for
// every byte at every place among every other byte.
TEST(WordSplit, EightAtOnceAgreesWithEachByte) {
  // This makes 256 * 256 * 8 = 524288 rounds. The filler takes the other seven places, so a carry
  // or borrow between neighbouring bytes in the combined test would show up as a wrong answer.
  for (int filler = 0; filler < 256; ++filler) {
    for (int byte = 0; byte < 256; ++byte) {
      for (int place = 0; place < 8; ++place) {
        unsigned char eight[8];
        std::memset(eight, filler, sizeof(eight));
        eight[place] = static_cast<unsigned char>(byte);
        std::uint64_t bytes = 0;
        // memcpy loads the eight bytes in the machine's own order. The expected answer does not
        // depend on that order, as it asks only whether some byte ends a word.
        std::memcpy(&bytes, eight, sizeof(bytes));
        bool ends = char_class(static_cast<char>(filler)) != kWordChar ||
                    char_class(static_cast<char>(byte)) != kWordChar;
        // ASSERT stops at the first mismatch; a fault in the combined test could otherwise print
        // many thousands of lines.
        ASSERT_EQ(holds_word_end(bytes), ends) << filler << " " << byte << " " << place;
      }
    }
  }
}

TEST(ConfigReader, Pieces) {
  // A piece holds at most 1023 characters, its line end included, and CR LF counts as one. So 1022
  // characters and CR LF fit in one piece, while 1023 leave the line end to a piece of its own.
  const std::string x1022(1022, 'x');
  const std::string x1023(1023, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"lines", "a b\nc\n", {"a b\n", "c\n"}},
      {"last line without end", "a\nb", {"a\n", "b"}},
      {"CR LF is a line end", "a\r\nb\r\n", {"a\n", "b\n"}},
      {"lone CR stays", "a\rb\n", {"a\rb\n"}},
      {"CR at the end stays", "a\r", {"a\r"}},
      {"Ctrl-Z ends the text", "a\nb\x1a\nEchoArea t p\n", {"a\n", "b"}},
      {"Ctrl-Z after CR", "a\r\x1a\n", {"a\r"}},
      {"Ctrl-Z first",
       "\x1a"
       "a\n",
       {}},
      {"long line in pieces", x1023 + "yz\n", {x1023, "yz\n"}},
      {"1023 characters then the line end alone", x1023 + "\n", {x1023, "\n"}},
      {"CR LF counted as one character", x1022 + "\r\n", {x1022 + "\n"}},
      {"CR LF split by a piece", x1023 + "\r\n", {x1023, "\n"}},
      {"NUL bytes are kept", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
      {"lines before, between and after CRs",
       "a\nb\r\nc\nd\re\nf\n",
       {"a\n", "b\n", "c\n", "d\re\n", "f\n"}},
  };
  for (const Case& c : cases) {
    // Reads of one byte part every CR from its LF; reads of two part only some, as in "a\r",
    // "\nb"; the largest takes each text in one read. The pieces may not depend on it.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{65536}}) {
      EXPECT_EQ(pieces_of(c.text, chunk), c.pieces) << c.name << ", reads of " << chunk;
    }
  }
}

TEST(ConfigReader, ReadErrorEndsTheTextAndIsKept) {
  class FailingFile : public ShortReadFile {
   public:
    // Reads of two bytes make the first one end right after "a\n". The "b" is never delivered, as
    // the second read fails.
    FailingFile() : ShortReadFile(std::string("a\nb")) { read_at_most(2); }
    long read(char* data, std::size_t size) override {
      return calls_++ == 0 ? ShortReadFile::read(data, size) : -EIO;
    }

   private:
    int calls_ = 0;
  } file;
  ConfigReader reader(file);
  std::string_view piece;
  EXPECT_TRUE(reader.next_piece(piece));
  EXPECT_EQ(piece, "a\n");
  // The piece that arrived before the failure is handed out with no error set, so a caller does
  // not lose a good line.
  EXPECT_EQ(reader.error(), 0);
  EXPECT_FALSE(reader.next_piece(piece));
  // Asking again after the end must not bring the reader back to life or wipe out the error.
  EXPECT_FALSE(reader.next_piece(piece));
  // read() reports failure as a negative number, and error() gives it back as the positive errno
  // value.
  EXPECT_EQ(reader.error(), EIO);
}

// The rest of a long line is no line of its own, whatever it holds.
TEST(ConfigReader, PiecesThatContinueALine) {
  const std::string x1023(1023, 'x');
  // The second line is cut into three pieces, and the last of them reads just like an area line.
  // Only the flag tells a caller that it is the tail of a longer one. The third line leaves its
  // line end as a piece alone, which is no start either.
  const std::string text = "a\n" + x1023 + x1023 + "EchoArea G p\n" + x1023 + "\nb";
  for (std::size_t chunk : {std::size_t{1}, std::size_t{65536}}) {
    ShortReadFile file(text);
    file.read_at_most(chunk);
    ConfigReader reader(file);
    std::vector<bool> starts;
    std::string_view piece;
    while (reader.next_piece(piece)) {
      starts.push_back(reader.piece_starts_line());
    }
    EXPECT_EQ(starts, (std::vector<bool>{true, true, false, false, true, false, true}))
        << "reads of " << chunk;
  }
}

TEST(ParseEchoArea, Lines) {
  struct Case {
    // The line is a std::string with a given length where needed, since a plain literal would end
    // at the first NUL.
    std::string line;
    bool is_area;
    const char* tag;
    const char* path;
  };
  const Case cases[] = {
      {"EchoArea NET.TALK /msgs/net -$ 1:2/3\n", true, "NET.TALK", "/msgs/net"},
      {" \t echoarea\tTAG\t\td:\\msgs\\tag   \n", true, "TAG", "d:\\msgs\\tag"},
      {"ECHOAREA t p", true, "t", "p"},
      {"EchoArea \xe1\xf2\xe5 /m/\xe1\n", true, "\xe1\xf2\xe5", "/m/\xe1"},
      {"EchoArea t p\r\n", true, "t", "p\r"},  // a lone CR is part of the word
      {";EchoArea t p\n", false, "", ""},
      {"EchoAreaDefaults -b Squish\n", false, "", ""},
      {"NetArea NET /msgs/net\n", false, "", ""},
      {"EchoArea tag-only\n", false, "", ""},
      {"EchoArea\n", false, "", ""},
      {"\n", false, "", ""},
      {"   \t  ", false, "", ""},
      {std::string("EchoArea t\0 p\n", 14), false, "", ""},  // NUL ends the text
      {std::string("EchoArea t p\0q\n", 15), true, "t", "p"},
  };
  for (const Case& c : cases) {
    EchoArea area;
    ASSERT_EQ(parse_echo_area(c.line, area), c.is_area) << c.line;
    // Tag and path are compared only for accepted lines; what a refused line leaves in them is not
    // laid down here.
    if (c.is_area) {
      EXPECT_EQ(area.tag, c.tag) << c.line;
      EXPECT_EQ(area.path, c.path) << c.line;
    }
  }
}

// Words of every length up to three times eight bytes, ended by each byte
// that ends a word or by the text's end; and the keyword run on into a word.
TEST(ParseEchoArea, WordsOfEveryLength) {
  for (std::size_t length = 1; length <= 24; ++length) {
    std::string tag;
    for (std::size_t i = 0; i < length; ++i) {
      tag += static_cast<char>('a' + i % 26);
    }
    // The NUL is built by count, because std::string("\0") would be empty and repeat the last
    // case.
    for (const std::string& end : {std::string(" "), std::string("\t"), std::string("\n"),
                                   std::string(1, '\0'), std::string()}) {
      for (const std::string& path : {std::string("p"), tag + "/p"}) {
        std::string line = "EchoArea " + tag + " " + path + end + "rest";
        EchoArea area;
        ASSERT_TRUE(parse_echo_area(line, area)) << line;
        EXPECT_EQ(area.tag, tag);
        // With no ending byte, "rest" is part of the path: "p" becomes "prest". With one, the path
        // must stop there and "rest" be ignored.
        EXPECT_EQ(area.path, end.empty() ? path + "rest" : path);
      }
    }
  }
  EchoArea area;
  // The keyword has to match as a whole word: a letter more, a letter less or a NUL right after it
  // makes the line something else.
  EXPECT_FALSE(parse_echo_area("EchoAreas t p\n", area));
  EXPECT_FALSE(parse_echo_area("EchoAre t p\n", area));
  EXPECT_FALSE(parse_echo_area(std::string("EchoArea\0 t p\n", 15), area));
  EXPECT_TRUE(parse_echo_area("\tEchoArea\tt p", area));
}

// The lines areareap does not follow: includes, and areas of other kinds
// (never a comment, never the tosser's netmail, bad and dupe areas).
TEST(UnfollowedLine, Lines) {
  struct Case {
    std::string line;
    Unfollowed kind;
    const char* path;
  };
  const Case cases[] = {
      {"include /etc/fido/areas\n", Unfollowed::kInclude, ""},
      {"  INCLUDE\tareas.cfg", Unfollowed::kInclude, ""},
      {"LocalArea YETI.CC [FidoMailDir]\\CC -b Squish\n", Unfollowed::kOtherArea,
       "[FidoMailDir]\\CC"},
      {"localarea PERSONAL /f/personal \\\n", Unfollowed::kOtherArea, "/f/personal"},
      {"FileArea binkley.dev /f/files/binkley.dev -a 2:2432/645\n", Unfollowed::kOtherArea,
       "/f/files/binkley.dev"},
      {"NetmailArea NETMAIL /f/netmail -b squish\n", Unfollowed::kNone, ""},
      {"NetArea NETMAIL /var/max/data/mail/netmail\n", Unfollowed::kNone, ""},
      {"BadArea BAD /f/bad\n", Unfollowed::kNone, ""},
      {"dupearea DUPE /f/dupe\n", Unfollowed::kNone, ""},
      {";LocalArea X /f/x\n", Unfollowed::kNone, ""},
      {"CarbonArea carbonArea\n", Unfollowed::kNone, ""},  // no path
      {"EchoArea T /f/t\n", Unfollowed::kNone, ""},
      {"includes x\n", Unfollowed::kNone, ""},
      {"Area X /f/x\n", Unfollowed::kNone, ""},
      {"\n", Unfollowed::kNone, ""},
  };
  for (const Case& c : cases) {
    EchoArea area;
    EXPECT_EQ(unfollowed_line(c.line, area), c.kind) << c.line;
    // The path is compared for other areas only, so the empty paths in the remaining rows are
    // placeholders and say nothing about the result.
    if (c.kind == Unfollowed::kOtherArea) {
      EXPECT_EQ(area.path, c.path) << c.line;
    }
  }
}

// Real configurations: their areas, found the way the scan finds them, and
// the lines that lead elsewhere.
TEST(ParseEchoArea, RealConfigurations) {
  struct Case {
    const char* file;
    std::size_t areas;
    const char* first_path;
    const char* last_path;
    std::size_t includes;
    std::size_t other_areas;
  };
  const Case cases[] = {
      {"huskybse-mtt.fidoconfig", 108, "/home/mtt/fido/msgb/2432/points",
       "/home/mtt/fido/msgb/gn.sysops", 0, 9},
      {"huskybse-areas.fidoconfig", 1, "[FidoMailDir]\\YETI.LOCAL", "[FidoMailDir]\\YETI.LOCAL", 0,
       2},
      {"husky-util-findbyvalue.cfg", 4, "[MBASEDIR]/dummy", "[MBASEDIR]/robots", 0, 0},
      {"maximusng-squish.cfg", 0, "", "", 0, 0},
      {"fidoconf-doc.fidoconfig", 0, "", "", 0, 1},
  };
  for (const Case& c : cases) {
    // Opened as binary so that line ends and Ctrl-Z bytes reach the reader unchanged.
    std::ifstream in(std::string(AREAREAP_REAL_CONFIGS) + "/" + c.file, std::ios::binary);
    // Some files are expected to hold no areas, and one that could not be opened would pass for
    // such a file.
    ASSERT_TRUE(in) << c.file;
    std::stringstream text;
    text << in.rdbuf();
    ShortReadFile file(text.str());
    file.read_at_most(4096);
    ConfigReader reader(file);
    std::vector<std::string> paths;
    std::string_view piece;
    EchoArea area;
    std::size_t includes = 0;
    std::size_t other_areas = 0;
    while (reader.next_piece(piece)) {
      if (parse_echo_area(piece, area)) {
        paths.emplace_back(area.path);
        // An area that is followed is done with here, so no line is counted twice.
        continue;
      }
      Unfollowed kind = unfollowed_line(piece, area);
      includes += kind == Unfollowed::kInclude ? 1 : 0;
      other_areas += kind == Unfollowed::kOtherArea ? 1 : 0;
    }
    EXPECT_EQ(includes, c.includes) << c.file;
    EXPECT_EQ(other_areas, c.other_areas) << c.file;
    // The count must be right before the ends of the list are compared, and a file without areas
    // has no front or back to read.
    ASSERT_EQ(paths.size(), c.areas) << c.file;
    if (!paths.empty()) {
      EXPECT_EQ(paths.front(), c.first_path) << c.file;
      EXPECT_EQ(paths.back(), c.last_path) << c.file;
    }
  }
}

}  // namespace
}  // namespace areareap
