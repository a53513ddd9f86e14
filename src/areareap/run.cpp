#include "areareap/run.h"

#include <cerrno>
#include <iterator>
#include <numeric>

#include "areareap/batch.h"
#include "areareap/config_reader.h"
#include "areareap/log.h"
#include "areareap/options.h"
#include "areareap/texts.h"
#include "common/base_names.h"
#include "common/batch_records.h"
#include "common/names.h"
#include "common/report.h"
#include "common/texts.h"
#include "common/tool_status.h"

namespace areareap {
namespace {

// The command lines for one area, or the error code that keeps the area from
// being checked at all: a data-file name or a command line longer than the
// program handles, or a path the command interpreter cannot be given safely.
int build_commands(Platform& platform, const RunSettings& settings, const std::string& data_file,
                   const std::string& area_path, std::string& check_line, std::string& fix_line) {
  if (data_file.size() > kNameMax) {
    return ENAMETOOLONG;
  }
  std::string quoted;
  if (int error = platform.quote_argument(area_path, quoted); error != 0) {
    return error;
  }
  check_line = format(texts::kCheckCommand, settings.check_program.c_str(), quoted.c_str());
  fix_line.clear();
  if (!settings.fix_program.empty()) {
    fix_line = format(texts::kFixCommand, settings.fix_program.c_str(), quoted.c_str());
  }
  if (check_line.size() > kCommandMax || fix_line.size() > kCommandMax) {
    return ENAMETOOLONG;
  }
  return 0;
}

// Handles one Squish-format area; false when the scan must end here.
bool handle_squish_area(Platform& platform, const RunSettings& settings, ScanState& state,
                        const std::string& data_file, const std::string& found_name,
                        const std::string& tag, const std::string& path) {
  std::string check_line;
  std::string fix_line;
  if (int error = build_commands(platform, settings, data_file, path, check_line, fix_line);
      error != 0) {
    // An area that could not be checked is never batched, but the run must
    // not end as if everything was sound.
    report_error(platform, path, error);
    state.log.line(platform, kLogSymbolError, texts::kLogCantCheck, path);
    state.level = RESULT_FAILED;
    return true;
  }
  // The base as its check finds it: a later line is carried out only
  // against this very base, never one made anew or written to since.
  FileStamp judged;
  bool stamped = stamp_of_file(platform, found_name, judged) == 0;
  int status = platform.run_command(check_line);
  if (status == TOOL_DONE) {
    return true;
  }
  if (status == TOOL_NO_VERDICT || platform.died(status) || platform.cannot_start(status)) {
    // No verdict: neither counted nor batched. A check program that never
    // ran would fail for every later area too, so the scan ends there (the
    // shell has said why); one that could not check this area, or died on
    // it, may well check the next.
    state.log.line(platform, kLogSymbolError, texts::kLogCantCheck, path);
    state.level = RESULT_FAILED;
    return !platform.cannot_start(status);
  }
  ++state.bad_count;
  if (state.bad_count > settings.bad_limit) {
    return false;
  }
  int fix_status = fix_line.empty() ? TOOL_DAMAGED : platform.run_command(fix_line);
  if (fix_status == TOOL_NO_VERDICT || platform.died(fix_status)) {
    // The fix program could not try and changed nothing, or died on the
    // way: whatever it left, it said nothing of the base, which may even be
    // sound, so it is not named for deletion.
    state.log.line(platform, kLogSymbolError, texts::kLogCantFix, path);
    state.level = RESULT_FAILED;
    return true;
  }
  bool repaired = fix_status == TOOL_DONE;
  if (repaired) {
    ++state.fixed_count;
    raise_level(state, RESULT_FIXED);
    state.log.line(platform, kLogSymbolFixed, texts::kLogFixed, tag);
    BatchWrite written =
        state.batch ? batch_write_repaired(platform, settings, state, path) : BatchWrite::kWritten;
    if (written == BatchWrite::kNotNamed) {
      state.level = RESULT_FAILED;  // its backups are named nowhere
    }
    return written != BatchWrite::kFailed;
  }
  state.log.line(platform, kLogSymbolBad, texts::kLogBadArea, tag);
  if (!state.batch) {
    state.level = RESULT_FAILED;
    return true;
  }
  switch (batch_write_unrepaired(platform, settings, state, path, stamped ? &judged : nullptr)) {
    case BatchWrite::kWritten:
      raise_level(state, RESULT_BATCHED);
      return true;
    case BatchWrite::kNotNamed:
      // As for an area that got no verdict: nothing of it is batched, and
      // the scan goes on.
      state.level = RESULT_FAILED;
      return true;
    case BatchWrite::kFailed:
      break;
  }
  state.level = RESULT_FAILED;
  return false;
}

// The lines of the configuration that lead to areas areareap does not
// check: how many of each kind, and the first as written.
class NotFollowed {
 public:
  void note(Unfollowed kind, std::string_view piece) {
    int at = static_cast<int>(kind) - 1;
    if (count_[at]++ == 0) {
      std::size_t start = piece.find_first_not_of(" \t");
      std::size_t end = piece.find_last_not_of("\r\n");
      first_[at] = std::string(piece.substr(start, end + 1 - start));
    }
  }
  void say(Platform& platform, const std::string& config_file) const {
    unsigned long long total = std::accumulate(std::begin(count_), std::end(count_), 0ULL);
    if (total == 0) {
      return;
    }
    std::string text = format(texts::kNotFollowed, config_file.c_str(), total);
    const char* const kinds[kUnfollowedKinds] = {
        texts::kNotFollowedInclude, texts::kNotFollowedVariable, texts::kNotFollowedOtherArea};
    for (int at = 0; at < kUnfollowedKinds; ++at) {
      if (count_[at] != 0) {
        text += format(kinds[at], count_[at], first_[at].c_str());
      }
    }
    platform.write_stderr(text + texts::kNotFollowedHelp);
  }

 private:
  unsigned long long count_[kUnfollowedKinds] = {};
  std::string first_[kUnfollowedKinds];
};

// Scans the open configuration file: checks each Squish-format echo area and
// handles the ones that fail, until the file ends or the scan must stop.
void scan(Platform& platform, const RunSettings& settings, ScanState& state) {
  ConfigReader reader(*state.config);
  // Reused from line to line: a large configuration costs no allocation per line.
  std::string_view piece;
  EchoArea area;
  std::string data_file;
  FoundFile found;
  unsigned long long echo_areas = 0;
  std::string first_path;
  bool any_squish_area = false;
  NotFollowed not_followed;
  while (reader.next_piece(piece)) {
    if (!reader.piece_starts_line()) {
      continue;
    }
    if (!parse_echo_area(piece, area)) {
      Unfollowed kind = unfollowed_line(piece, area);
      if (kind == Unfollowed::kOtherArea) {
        data_file.assign(area.path).append(kDataExtension);
        find_file(platform, data_file, found);
        kind = found.missing() ? Unfollowed::kNone : kind;
      }
      if (kind != Unfollowed::kNone) {
        not_followed.note(kind, piece);
      }
      continue;
    }
    if (echo_areas++ == 0) {
      first_path = area.path;
    }
    data_file.assign(area.path).append(kDataExtension);
    find_file(platform, data_file, found);
    if (found.missing()) {
      if (area.path.find('[') != std::string_view::npos) {
        not_followed.note(Unfollowed::kVariablePath, piece);
      }
      continue;  // not stored in Squish format
    }
    any_squish_area = true;
    // An area named by its data file's short name is checked, repaired and
    // batched by the long one; one whose name found is no data file's gets
    // no verdict.
    std::string path;
    if (!area_as_found(std::string(area.path), found.name(), path)) {
      platform.write_stderr(
          format(common::texts::kOtherName, std::string(area.path).c_str(), found.name().c_str()));
      state.log.line(platform, kLogSymbolError, texts::kLogCantCheck, std::string(area.path));
      state.level = RESULT_FAILED;
      continue;
    }
    if (!handle_squish_area(platform, settings, state, data_file, found.name(),
                            std::string(area.tag), path)) {
      not_followed.say(platform, settings.config_file);  // as far as the scan got
      return;
    }
  }
  not_followed.say(platform, settings.config_file);
  if (int error = reader.error(); error != 0) {
    // The areas after the failed read were never seen: not a clean end.
    report_error(platform, settings.config_file, error);
    state.log.line(platform, kLogSymbolError, texts::kLogCantRead, settings.config_file);
    state.level = RESULT_FAILED;
  } else if (echo_areas == 0) {
    // A run over nothing must not pass for a healthy night.
    platform.write_stderr(format(texts::kNoEchoAreas, settings.config_file.c_str()));
  } else if (!any_squish_area) {
    platform.write_stderr(format(texts::kNoSquishAreas, settings.config_file.c_str(), echo_areas,
                                 first_path.c_str()));
  }
}

}  // namespace

int run(int argc, const char* const* argv, Platform& platform) {
  RunSettings settings;
  ScanState state;
  if (!read_command_line(platform, argc, argv, settings)) {
    return EXIT_ABORT;
  }

  state.log.open(platform, settings.log_file);
  state.log.begin(platform);
  OpenResult config = platform.open(settings.config_file, OpenMode::kRead);
  if (!config.file) {
    report_error(platform, settings.config_file, config.error);
    state.log.line(platform, kLogSymbolError, texts::kLogCantRead, settings.config_file);
    state.log.close(platform);
    return EXIT_ABORT;
  }
  state.config = std::move(config.file);
  batch_open(platform, settings, state);

  scan(platform, settings, state);

  // Only read: a failed close loses nothing.
  state.config->close();
  state.config.reset();
  if (state.batch && !batch_close(platform, settings, state)) {
    state.level = RESULT_FAILED;
  }
  if (state.log.is_open()) {
    state.log.end(platform, state.bad_count, state.fixed_count, state.level);
    state.log.close(platform);
  } else {
    platform.write_stderr(format(texts::kResult, state.level));
  }
  return state.level;
}

}  // namespace areareap
