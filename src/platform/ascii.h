// Letter case as the systems the message bases come from compare names, and
// as the Squish hash folds the addressee: A-Z and a-z alone, every other
// byte as it is, whatever the locale.
#ifndef AREAREAP_PLATFORM_ASCII_H_
#define AREAREAP_PLATFORM_ASCII_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace areareap {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr std::uint8_t ascii_lower(std::uint8_t c) {
  return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c - 'A' + 'a') : c;
}

// Whether the two are the same but for the letter case of A-Z.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace areareap

#endif  // AREAREAP_PLATFORM_ASCII_H_
