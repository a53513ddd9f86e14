// How the configuration reader splits a line into words: one table of the
// bytes that end a word, from which both the byte-at-a-time class and the
// test of eight bytes at once are made.
#ifndef AREAREAP_AREAREAP_WORD_SPLIT_H_
#define AREAREAP_AREAREAP_WORD_SPLIT_H_

#include <array>
#include <cstdint>

namespace areareap {

// What each byte is to the word splitting: most bytes are part of a word;
// blanks, tabs and line ends separate words; a NUL byte ends the text, as it
// would in any C string.
enum CharClass : unsigned char { kWordChar = 0, kSeparator = 1, kEndOfText = 2 };

struct WordEnd {
  unsigned char byte;
  CharClass what;
};
// The bytes that end a word: every other byte is part of one.
constexpr WordEnd kWordEnds[] = {
    {' ', kSeparator}, {'\t', kSeparator}, {'\n', kSeparator}, {0, kEndOfText}};

constexpr std::array<unsigned char, 256> make_char_classes() {
  std::array<unsigned char, 256> classes{};
  for (const WordEnd& end : kWordEnds) {
    classes[end.byte] = end.what;
  }
  return classes;
}
inline constexpr std::array<unsigned char, 256> kCharClasses = make_char_classes();

inline unsigned char char_class(char c) {
  return kCharClasses[static_cast<unsigned char>(c)];
}

// Whether any of the eight bytes in `bytes` is one that ends a word.
constexpr bool holds_word_end(std::uint64_t bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  bool found = false;
  for (const WordEnd& end : kWordEnds) {
    std::uint64_t v = bytes ^ (kOnes * end.byte);
    found = found || ((v - kOnes) & ~v & kHighs) != 0;
  }
  return found;
}

}  // namespace areareap

#endif  // AREAREAP_AREAREAP_WORD_SPLIT_H_
