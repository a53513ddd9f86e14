/*
 * Turns the command line into RunSettings. read_command_line prints the banner, then draws options
 * one at a time from next_option, which keeps its place in an OptionScanner, and hands each letter
 * with its argument to store_option. The first option that is rejected or cannot be stored ends
 * the reading with the usage text; settings stored before it stay changed.
 */
#include "areareap/options.h"

#include <cstring>
#include <string>

#include "areareap/texts.h"
#include "common/report.h"

namespace areareap {
namespace {

void option_message(Platform& platform, const char* text, char letter) {
  platform.write_stderr(format(texts::kOptionMessage, text, letter));
}

// The setting an option letter fills with its argument as written; null for
// -e, whose argument is a number.
std::string* name_setting(RunSettings& settings, int letter) {
  switch (letter) {
    case 'b':
      return &settings.batch_name;
    case 'c':
      return &settings.config_file;
    case 'f':
      return &settings.fix_program;
    case 'i':
      return &settings.check_program;
    case 'l':
      return &settings.log_file;
    default:
      return nullptr;
  }
}

// Stores one option; false when its argument cannot be taken.
bool store_option(Platform& platform, RunSettings& settings, int letter, const char* argument) {
  // An argument without leading digits is not refused here: it counts as 0.
  if (letter == 'e') {
    settings.bad_limit = decimal_value(argument);
    return true;
  }
  std::string* field = name_setting(settings, letter);
  if (field == nullptr) {
    return false;
  }
  // A name is never cut short: a shortened name could point at another file.
  if (std::strlen(argument) > kNameMax) {
    option_message(platform, texts::kArgumentTooLong, static_cast<char>(letter));
    return false;
  }
  // An option given twice keeps its last argument.
  field->assign(argument);
  return true;
}

void print_banner(Platform& platform) {
  platform.write_stdout(format(texts::kBannerVersion, texts::kVersion) +
                        format(texts::kBannerDate, texts::kVersionDate));
}

}  // namespace

// A position of 1 means a new word starts; a higher one means letters of the current word are
// still to come, so the end checks are skipped. The word index moves on only when a word is used
// up.
int next_option(OptionScanner& scanner, Platform& platform, int argc, const char* const* argv,
                const char* options) {
  if (scanner.option_char_pos == 1) {
    if (scanner.option_index >= argc) {
      return kOptionsEnd;
    }
    const char* arg = argv[scanner.option_index];
    // A lone "-" ends the options and stays unconsumed, while "--" is stepped over.
    if (arg[0] != '-' || arg[1] == '\0') {
      return kOptionsEnd;
    }
    if (std::strcmp(arg, "--") == 0) {
      ++scanner.option_index;
      return kOptionsEnd;
    }
  }
  const char* arg = argv[scanner.option_index];
  char letter = arg[scanner.option_char_pos];
  // A colon in the option string marks a letter that takes an argument, so it must not match as a
  // letter itself.
  const char* found = letter == ':' ? nullptr : std::strchr(options, letter);
  if (found == nullptr) {
    option_message(platform, texts::kIllegalOption, letter);
    if (arg[++scanner.option_char_pos] == '\0') {
      ++scanner.option_index;
      scanner.option_char_pos = 1;
    }
    return kOptionRejected;
  }
  if (found[1] == ':') {
    // The rest of the word is the argument if there is any, otherwise the whole next word: "-e5"
    // and "-e 5" both give "5".
    if (arg[scanner.option_char_pos + 1] != '\0') {
      scanner.option_argument = arg + scanner.option_char_pos + 1;
    } else if (++scanner.option_index >= argc) {
      option_message(platform, texts::kMissingArgument, letter);
      scanner.option_char_pos = 1;
      return kOptionRejected;
    } else {
      scanner.option_argument = argv[scanner.option_index];
    }
    ++scanner.option_index;
    scanner.option_char_pos = 1;
    return letter;
  }
  scanner.option_argument = nullptr;
  if (arg[++scanner.option_char_pos] == '\0') {
    ++scanner.option_index;
    scanner.option_char_pos = 1;
  }
  return letter;
}

int decimal_value(const char* text) {
  while (*text == ' ' || *text == '\t') {
    ++text;
  }
  bool negative = *text == '-';
  if (*text == '+' || *text == '-') {
    ++text;
  }
  // Held to the range as the digits come, so no number of digits overflows.
  long value = 0;
  // The limit applies to the digits without their sign, so the lower bound is negated. Reading
  // stops at the first other character: "-12x" gives -12 if that is in range.
  long most = negative ? -static_cast<long>(kBadLimitMin) : kBadLimitMax;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > most) {
      value = most;
    }
  }
  return static_cast<int>(negative ? -value : value);
}

bool read_command_line(Platform& platform, int argc, const char* const* argv,
                       RunSettings& settings) {
  print_banner(platform);
  OptionScanner scanner;
  for (;;) {
    int letter = next_option(scanner, platform, argc, argv, kOptionString);
    if (letter == kOptionsEnd) {
      return true;
    }
    // The rejection is tested first, as the scanner's argument is then not one to store.
    if (letter == kOptionRejected ||
        !store_option(platform, settings, letter, scanner.option_argument)) {
      platform.write_stderr(texts::kUsage);
      return false;
    }
  }
}

}  // namespace areareap
