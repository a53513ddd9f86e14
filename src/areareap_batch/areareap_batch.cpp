#include "areareap_batch/areareap_batch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "areareap_batch/texts.h"
#include "common/report.h"
#include "common/texts.h"
#include "common/tool_arguments.h"

namespace areareap::batch {
namespace {

struct Settings {
  std::string batch_file;
  bool dry_run = false;
  std::string problem;  // what was wrong with a command line refused
};

ToolRequest parse_arguments(int argc, const char* const* argv, Settings& out) {
  bool options_over = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (argc == 2 && (arg == "-h" || arg == "--help")) {
      return ToolRequest::kHelp;
    }
    if (argc == 2 && (arg == "-V" || arg == "--version")) {
      return ToolRequest::kVersion;
    }
    if (!options_over && arg == "--") {
      options_over = true;
    } else if (!options_over && arg == "-n") {
      out.dry_run = true;
    } else if (options_over || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!out.batch_file.empty()) {
        out.problem =
            format(common::texts::kTwoBatchFiles, out.batch_file.c_str(), std::string(arg).c_str());
        return ToolRequest::kInvalid;
      }
      out.batch_file = arg;
    } else {
      out.problem = format(common::texts::kUnknownOption, std::string(arg).c_str());
      return ToolRequest::kInvalid;
    }
  }
  if (out.batch_file.empty()) {
    out.problem = common::texts::kNoBatchFile;
    return ToolRequest::kInvalid;
  }
  return ToolRequest::kRun;
}

// The file a line names, when it is exactly "del PATH.EXT" with one of the
// extensions areareap writes; empty otherwise.
std::string_view named_file(std::string_view line) {
  std::string_view del = texts::kDelete;
  // The path is one word of the configuration file: no blank, no tab.
  if (line.substr(0, del.size()) != del ||
      line.find_first_of(std::string_view(" \t\0", 3), del.size()) != std::string_view::npos) {
    return {};
  }
  std::string_view name = line.substr(del.size());
  auto ends_name = [name](std::string_view extension) {
    return name.size() > extension.size() &&
           name.substr(name.size() - extension.size()) == extension;
  };
  bool known = std::any_of(std::begin(texts::kExtensions), std::end(texts::kExtensions), ends_name);
  return known ? name : std::string_view();
}

class Batch {
 public:
  Batch(Platform& platform, const Settings& settings) : platform_(platform), settings_(settings) {}

  int run();

 private:
  void carry_out(std::string_view line, bool too_long);
  void remove(const std::string& name);
  void empty_batch(File& batch, std::uint64_t read);

  Platform& platform_;
  const Settings& settings_;
  unsigned long long line_number_ = 0;
  int status_ = EXIT_DONE;
  std::vector<std::string> found_;
};

// A file and its twin with the extension in lower case, as Unix tools and
// sqrepair write them; a file already gone is no failure, as with rm -f.
void Batch::carry_out(std::string_view line, bool too_long) {
  // A blank line, easily left when the batch is edited, asks for nothing.
  if (!too_long && line.find_first_not_of(" \t") == std::string_view::npos) {
    return;
  }
  std::string_view name = too_long ? std::string_view() : named_file(line);
  if (name.empty()) {
    platform_.write_stderr(format(texts::kSkipped, settings_.batch_file.c_str(), line_number_));
    status_ = EXIT_INCOMPLETE;
    return;
  }
  std::string file(name);
  std::string twin = file;
  std::size_t dot = twin.rfind('.');
  std::transform(
      twin.begin() + static_cast<long>(dot), twin.end(), twin.begin() + static_cast<long>(dot),
      [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  remove(file);
  remove(twin);
}

void Batch::remove(const std::string& name) {
  if (settings_.dry_run) {
    platform_.find_names(name, found_);
    if (std::find(found_.begin(), found_.end(), name) != found_.end()) {
      platform_.write_stdout(format(texts::kWouldRemove, name.c_str()));
    }
    return;
  }
  int error = platform_.remove(name);
  if (error == 0) {
    platform_.write_stdout(format(texts::kRemoved, name.c_str()));
  } else if (error != ENOENT) {
    report_error(platform_, name, error);
    status_ = EXIT_INCOMPLETE;
  }
}

// Once every line is carried out, the batch file is emptied, so that the
// next night's lines (areareap -b+FILE appends) are all that it holds. Not
// when it grew meanwhile: areareap is writing to it.
void Batch::empty_batch(File& batch, std::uint64_t read) {
  std::uint64_t size = 0;
  int error = batch.size(size);
  if (error == 0 && size != read) {
    platform_.write_stderr(format(texts::kGrew, settings_.batch_file.c_str()));
    return;
  }
  if (error == 0) {
    error = batch.truncate(0);
  }
  if (error == 0) {
    error = batch.close();
  }
  if (error != 0) {
    report_error(platform_, settings_.batch_file, error);
    status_ = EXIT_INCOMPLETE;
    return;
  }
  platform_.write_stdout(format(texts::kEmptied, settings_.batch_file.c_str()));
}

int Batch::run() {
  OpenResult opened =
      platform_.open(settings_.batch_file, settings_.dry_run ? OpenMode::kRead : OpenMode::kUpdate);
  int cannot_empty = 0;
  if (!opened.file && !settings_.dry_run && opened.error != ENOENT) {
    // Readable, not writable: carried out all the same, and said at the end.
    cannot_empty = opened.error;
    opened = platform_.open(settings_.batch_file, OpenMode::kRead);
  }
  if (!opened.file) {
    report_error(platform_, settings_.batch_file, opened.error);
    return EXIT_CANNOT_RUN;
  }
  std::array<char, 4096> buffer{};
  std::string line;
  bool too_long = false;
  std::uint64_t read = 0;
  for (;;) {
    long n = opened.file->read(buffer.data(), buffer.size());
    if (n < 0) {
      report_error(platform_, settings_.batch_file, static_cast<int>(-n));
      return EXIT_CANNOT_RUN;
    }
    read += static_cast<std::uint64_t>(n);
    for (long i = 0; i < n; ++i) {
      char c = buffer[static_cast<std::size_t>(i)];
      if (c != '\n') {
        too_long = too_long || line.size() >= kLineMax;
        if (!too_long) {
          line.push_back(c);
        }
        continue;
      }
      ++line_number_;
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      carry_out(line, too_long);
      line.clear();
      too_long = false;
    }
    if (n == 0) {
      break;
    }
  }
  if (!line.empty() || too_long) {
    ++line_number_;
    carry_out(line, too_long);
  }
  if (!settings_.dry_run && status_ == EXIT_DONE && cannot_empty != 0) {
    report_error(platform_, settings_.batch_file, cannot_empty);
    status_ = EXIT_INCOMPLETE;
  } else if (!settings_.dry_run && status_ == EXIT_DONE) {
    empty_batch(*opened.file, read);
  } else {
    (void)opened.file->close();  // only read
  }
  return status_;
}

}  // namespace

int batch_main(int argc, const char* const* argv, Platform& platform) {
  Settings settings;
  if (int status = 0; answer_request(platform, parse_arguments(argc, argv, settings), texts::kUsage,
                                     texts::kProgram, status, settings.problem)) {
    return status;
  }
  Batch batch(platform, settings);
  return batch.run();
}

}  // namespace areareap::batch
