// Any argument vector through the command line: the scanner never reads
// outside the vector, an accepted command line fills every setting with a
// whole argument (never a shortened one), and a rejected one always ends with
// the usage text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "areareap/options.h"
#include "areareap/texts.h"
#include "fake_platform.h"

namespace {

using areareap::RunSettings;

constexpr std::size_t kMaxArgs = 64;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A name setting is its default or a whole option argument: the next word,
// or what follows the letter in a joined one.
bool whole_argument(const std::string& field, const std::string& fallback,
                    const std::vector<std::string>& args) {
  if (field == fallback) {
    return true;
  }
  for (const std::string& a : args) {
    if (a == field ||
        (a.size() > 2 && a[0] == '-' && a.compare(2, std::string::npos, field) == 0)) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input is the arguments, separated by NUL bytes.
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size && args.size() <= kMaxArgs; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<const char*> argv = {"areareap"};
  for (const std::string& a : args) {
    argv.push_back(a.c_str());
  }
  argv.push_back(nullptr);

  areareap::FakePlatform platform;
  RunSettings settings;
  const RunSettings defaults;
  bool accepted = areareap::read_command_line(platform, static_cast<int>(argv.size()) - 1,
                                              argv.data(), settings);

  require(platform.out ==
          std::string("\n               AreaReap version 0.1\n               Dec 18 1995\n"));
  require(settings.bad_limit >= areareap::kBadLimitMin &&
          settings.bad_limit <= areareap::kBadLimitMax);
  require(platform.files.empty() && platform.commands.empty());
  if (!accepted) {
    require(ends_with(platform.err, areareap::texts::kUsage));
    return 0;
  }
  require(platform.err.empty());
  const std::pair<const std::string*, const std::string*> names[] = {
      {&settings.batch_name, &defaults.batch_name},
      {&settings.config_file, &defaults.config_file},
      {&settings.check_program, &defaults.check_program},
      {&settings.fix_program, &defaults.fix_program},
      {&settings.log_file, &defaults.log_file},
  };
  for (const auto& [field, fallback] : names) {
    require(field->size() <= areareap::kNameMax);
    require(whole_argument(*field, *fallback, args));
  }
  return 0;
}
