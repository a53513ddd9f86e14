// The command line: the option scanner, the six options and the settings
// they make, the limits a setting is held to, the banner and the usage
// text.
#ifndef AREAREAP_AREAREAP_OPTIONS_H_
#define AREAREAP_AREAREAP_OPTIONS_H_

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace areareap {

// Longest name a setting or an area's data file may have.
constexpr std::size_t kNameMax = 259;
// Longest piece of a configuration line read at a time.
constexpr std::size_t kPieceMax = 1023;
// Longest command line handed to the command interpreter.
constexpr std::size_t kCommandMax = 1023;
// The bad-area limit is a signed 16-bit number.
constexpr int kBadLimitMin = -32768;
constexpr int kBadLimitMax = 32767;

struct RunSettings {
  std::string config_file = "squish.cfg";
  std::string batch_name = "reaper.cmd";  // a leading + means append
  std::string check_program = "basechk.exe";
  std::string fix_program;  // empty: no repairs
  std::string log_file;     // empty: no log
  int bad_limit = 20;
};

// Every option takes an argument.
constexpr char kOptionString[] = "b:c:e:f:i:l:";
constexpr int kOptionsEnd = -1;
constexpr int kOptionRejected = '?';

// Where the scanner stands in the argument vector between calls.
struct OptionScanner {
  int option_index = 1;                   // the argument being scanned
  int option_char_pos = 1;                // the next letter in it
  const char* option_argument = nullptr;  // the argument of the option just returned
};

// Returns the next option letter with its argument in `option_argument`,
// kOptionsEnd when the options are over, or kOptionRejected after writing a
// message to standard error. "--" ends the options and is passed over; the
// first argument that does not start with -, or a lone -, ends them and stays.
int next_option(OptionScanner& scanner, Platform& platform, int argc, const char* const* argv,
                const char* options);

// The decimal value of `text`: leading blanks and tabs passed over, an
// optional sign, then digits up to the first other character (none give 0).
// Held to the signed 16-bit range of the bad-area limit.
int decimal_value(const char* text);

// Prints the banner, then fills `settings` from the options. On a rejected
// command line prints the usage text and returns false.
bool read_command_line(Platform& platform, int argc, const char* const* argv,
                       RunSettings& settings);

}  // namespace areareap

#endif  // AREAREAP_AREAREAP_OPTIONS_H_
