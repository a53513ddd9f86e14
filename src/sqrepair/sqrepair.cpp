#include "sqrepair/sqrepair.h"

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/report.h"
#include "common/texts.h"
#include "common/tool_arguments.h"
#include "sqrepair/texts.h"
#include "squish/area_files.h"
#include "squish/salvage.h"

namespace areareap::sqrepair {
namespace {

// -n: say what a repair would do, and change nothing.
constexpr char kSwitches[] = "n";

struct Settings : ToolArguments {
  bool dry_run() const { return switches_seen.find('n') != std::string::npos; }
};

// The suffix of a file being written in place of another, and of the mark
// that says the new files are complete and the switch to them has begun.
constexpr char kNewSuffix[] = ".new";
constexpr char kSwitchSuffix[] = ".switch";

// One of the base's files: the name it has, the backup name the original
// goes to, and the name the new file is written under first.
struct BaseName {
  std::string main;
  std::string backup;
  std::string fresh;
  std::unique_ptr<File> original;  // null when the base has no such file
  bool existed = false;            // the base had this file when the repair began
  std::unique_ptr<File> written;
};

class Repair {
 public:
  Repair(Platform& platform, const Settings& settings)
      : platform_(platform), settings_(settings), area_(settings.area) {}

  int run();
  // After a failure that ended the run from anywhere (out of memory): the
  // new files go, unless the switch to them has begun.
  void abandon() {
    if (!switch_begun_) {
      remove_new_files();
    }
  }

 private:
  int not_done(const std::string& name, int error);
  bool open_names();
  int finish_switch();
  bool write_new_files();
  bool make_backup(BaseName& file);
  bool switch_names();
  void remove_new_files();
  void report();
  void print(const std::string& text) {
    if (settings_.verbosity != Verbosity::kQuiet) {
      platform_.write_stdout(text);
    }
  }

  Platform& platform_;
  const Settings& settings_;
  const std::string& area_;
  std::string directory_;
  std::string switch_mark_;
  BaseName data_;
  BaseName index_;
  BaseName lastread_;
  squish::SalvagePlan plan_;
  std::vector<std::string> replaced_backups_;
  bool switch_begun_ = false;
};

int Repair::not_done(const std::string& name, int error) {
  report_error(platform_, name, error);
  platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
  return EXIT_CANNOT_REPAIR;
}

// Finds and opens the base's files; false with a report when it cannot.
bool Repair::open_names() {
  squish::AreaFiles files = squish::open_area(
      platform_, area_, settings_.dry_run() ? OpenMode::kRead : OpenMode::kUpdate);
  if (const squish::OpenedFile* failed = files.failed()) {
    squish::report_trouble(platform_, area_, *failed);
    platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
    return false;
  }
  bool lower = files.lower;
  squish::OpenedFile& data = files.data;
  squish::OpenedFile& index = files.index;
  squish::OpenedFile& lastread = files.lastread;
  data_.main = data.name;
  data_.original = std::move(data.file);
  data_.existed = true;
  data_.backup = area_ + (lower ? ".xxd" : ".XXD");
  index_.main = index.name;
  index_.original = std::move(index.file);
  index_.existed = static_cast<bool>(index_.original);
  index_.backup = area_ + (lower ? ".xxi" : ".XXI");
  lastread_.main = lastread.name;
  lastread_.original = std::move(lastread.file);
  lastread_.existed = static_cast<bool>(lastread_.original);
  lastread_.backup = area_ + (lower ? ".xxl" : ".XXL");
  for (BaseName* file : {&data_, &index_, &lastread_}) {
    file->fresh = file->main + kNewSuffix;
  }
  switch_mark_ = data_.main + kSwitchSuffix;
  directory_ = directory_of(data_.main);
  return true;
}

// An earlier run was stopped after its new files were complete and every
// original was safe under its backup name: put the rest of the new files in
// place, and that is the repair.
int Repair::finish_switch() {
  for (BaseName* file : {&index_, &lastread_, &data_}) {
    int error = platform_.rename(file->fresh, file->main);
    if (error != 0 && error != ENOENT) {
      return not_done(file->fresh, error);
    }
  }
  if (int error = platform_.sync_directory(directory_); error != 0) {
    return not_done(directory_, error);
  }
  (void)platform_.remove(switch_mark_);
  print(format(texts::kFinished, area_.c_str()));
  return EXIT_REPAIRED;
}

// Writes the new files under their temporary names, with the permissions of
// the files they replace, and forces them to the disk.
bool Repair::write_new_files() {
  std::uint32_t mode = 0;
  if (int error = data_.original->permissions(mode); error != 0) {
    return not_done(data_.main, error) == EXIT_REPAIRED;
  }
  std::vector<BaseName*> files = {&data_, &index_};
  if (lastread_.original) {
    files.push_back(&lastread_);
  }
  for (BaseName* file : files) {
    OpenResult opened = platform_.open(file->fresh, OpenMode::kWriteBinary);
    if (!opened.file) {
      return not_done(file->fresh, opened.error) == EXIT_REPAIRED;
    }
    file->written = std::move(opened.file);
    std::uint32_t own = mode;
    if (file->original && file != &data_) {
      if (int error = file->original->permissions(own); error != 0) {
        return not_done(file->main, error) == EXIT_REPAIRED;
      }
    }
    if (int error = file->written->set_permissions(own); error != 0) {
      return not_done(file->fresh, error) == EXIT_REPAIRED;
    }
  }
  squish::SalvageOutput out{data_.written.get(), index_.written.get(), lastread_.original.get(),
                            lastread_.written.get()};
  if (squish::SalvageError e = squish::write_salvaged(plan_, *data_.original, out); e.code != 0) {
    const std::string& name = e.file == squish::BaseFile::kData    ? data_.fresh
                              : e.file == squish::BaseFile::kIndex ? index_.fresh
                                                                   : lastread_.fresh;
    return not_done(name, e.code) == EXIT_REPAIRED;
  }
  for (BaseName* file : files) {
    if (int error = file->written->sync(); error != 0) {
      return not_done(file->fresh, error) == EXIT_REPAIRED;
    }
  }
  // A lock belongs to a file: the new data file is locked before it takes
  // the data file's name, so a tosser that opens it then waits.
  if (int error = data_.written->try_lock(LockKind::kExclusive); error != 0) {
    return not_done(data_.fresh, error) == EXIT_REPAIRED;
  }
  if (int error = platform_.sync_directory(directory_); error != 0) {
    return not_done(directory_, error) == EXIT_REPAIRED;
  }
  return true;
}

// Puts the original under its backup name too, replacing an older backup in
// one step: by a link where the file system has them, else by a copy.
bool Repair::make_backup(BaseName& file) {
  const std::string staged = file.backup + kNewSuffix;
  (void)platform_.remove(staged);
  int error = platform_.link(file.main, staged);
  if (error == EXDEV || error == EPERM || error == ENOTSUP || error == ENOSYS || error == EMLINK) {
    // Copied through the descriptor already open: on POSIX, closing any
    // other descriptor of the data file would let go of its lock.
    OpenResult copy = platform_.open(staged, OpenMode::kWriteBinary);
    if (!copy.file) {
      return not_done(staged, copy.error) == EXIT_REPAIRED;
    }
    if ((error = file.original->seek(0)) != 0) {
      return not_done(file.main, error) == EXIT_REPAIRED;
    }
    std::vector<char> buffer(std::size_t{64} << 10);
    for (;;) {
      long n = file.original->read(buffer.data(), buffer.size());
      if (n < 0) {
        return not_done(file.main, static_cast<int>(-n)) == EXIT_REPAIRED;
      }
      if (n == 0) {
        break;
      }
      if ((error = copy.file->write(buffer.data(), static_cast<std::size_t>(n))) != 0) {
        return not_done(staged, error) == EXIT_REPAIRED;
      }
    }
    std::uint32_t mode = 0;
    if ((error = file.original->permissions(mode)) != 0 ||
        (error = copy.file->set_permissions(mode)) != 0 || (error = copy.file->sync()) != 0 ||
        (error = copy.file->close()) != 0) {
      return not_done(staged, error) == EXIT_REPAIRED;
    }
  }
  if (error != 0) {
    return not_done(file.backup, error) == EXIT_REPAIRED;
  }
  OpenResult older = platform_.open(file.backup, OpenMode::kRead);
  if (older.file) {
    (void)older.file->close();
    replaced_backups_.push_back(file.backup);
  }
  if ((error = platform_.rename(staged, file.backup)) != 0) {
    return not_done(file.backup, error) == EXIT_REPAIRED;
  }
  // Where both names were links to one file already (a run stopped after
  // this step), the rename leaves the staged name as it was.
  (void)platform_.remove(staged);
  return true;
}

// The new files take the main names, the data file last. A rename that
// fails puts back what was switched already, from the backups.
bool Repair::switch_names() {
  std::vector<BaseName*> files = {&index_};
  if (lastread_.written) {
    files.push_back(&lastread_);
  }
  files.push_back(&data_);
  bool close_first = !platform_.renames_over_open_files();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (close_first && files[i]->original) {
      // Where an open file cannot be renamed over, the original lets go of
      // its name (and the data file of its lock) only now: the new data
      // file holds its own lock already.
      (void)files[i]->original->close();
      files[i]->original.reset();
    }
    int error = platform_.rename(files[i]->fresh, files[i]->main);
    if (error == 0) {
      continue;
    }
    report_error(platform_, files[i]->main, error);
    bool restored = true;
    for (std::size_t j = 0; j < i; ++j) {
      BaseName& done = *files[j];
      if (close_first && done.written) {
        (void)done.written->close();
        done.written.reset();
      }
      if (!done.existed) {
        restored = platform_.remove(done.main) == 0 && restored;
        continue;
      }
      const std::string staged = done.main + kNewSuffix;
      (void)platform_.remove(staged);
      restored = platform_.link(done.backup, staged) == 0 &&
                 platform_.rename(staged, done.main) == 0 && restored;
    }
    if (restored) {
      (void)platform_.remove(switch_mark_);
      platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
    } else {
      platform_.write_stderr(format(texts::kSwitchLeft, area_.c_str()));
    }
    return false;
  }
  return true;
}

void Repair::remove_new_files() {
  for (BaseName* file : {&data_, &index_, &lastread_}) {
    if (file->written) {
      (void)file->written->close();
      file->written.reset();
      (void)platform_.remove(file->fresh);
    }
  }
}

void Repair::report() {
  const char* name = data_.main.c_str();
  for (const squish::DroppedMessage& d : plan_.dropped) {
    if (d.no_frame) {
      print(format(texts::kLost, name, d.offset, d.umsgid));
    } else if (d.umsgid != 0) {
      print(format(texts::kDropped, name, d.offset, d.umsgid, d.subject.c_str()));
    } else {
      print(format(texts::kDroppedNoId, name, d.offset, d.subject.c_str()));
    }
  }
  if (plan_.dropped_count > plan_.dropped.size()) {
    print(format(texts::kMoreDropped, name,
                 static_cast<unsigned long long>(plan_.dropped_count - plan_.dropped.size())));
  }
  for (const squish::KeptMessage& k : plan_.kept) {
    if ((k.flags & squish::kKeptShortened) != 0) {
      print(format(texts::kShortened, name, k.old_offset, k.umsgid, k.length));
    }
  }
  for (const std::string& backup : replaced_backups_) {
    print(format(texts::kReplacedBackup, backup.c_str()));
  }
  std::uint64_t reclaimed =
      plan_.old_data_size > plan_.new_data_size ? plan_.old_data_size - plan_.new_data_size : 0;
  print(format(settings_.dry_run() ? texts::kWouldSummary : texts::kSummary, area_.c_str(),
               static_cast<unsigned long long>(plan_.kept.size()),
               static_cast<unsigned long long>(plan_.dropped_count),
               static_cast<unsigned long long>(plan_.shortened_count),
               static_cast<unsigned long long>(plan_.renumbered_count),
               static_cast<unsigned long long>(plan_.free_frames),
               static_cast<unsigned long long>(reclaimed)));
  if (settings_.verbosity == Verbosity::kVerbose) {
    print(format(texts::kSizes, name, static_cast<unsigned long long>(plan_.old_data_size),
                 static_cast<unsigned long long>(plan_.new_data_size)));
  }
}

int Repair::run() {
  if (!open_names()) {
    return EXIT_CANNOT_REPAIR;
  }
  LockKind kind = settings_.dry_run() ? LockKind::kShared : LockKind::kExclusive;
  if (!squish::lock_waiting(platform_, *data_.original, kind, settings_.wait_seconds,
                            squish::kLockPollMs)) {
    platform_.write_stderr(format(texts::kBusy, data_.main.c_str(), settings_.wait_seconds));
    return EXIT_CANNOT_REPAIR;
  }
  if (!settings_.dry_run()) {
    OpenResult mark = platform_.open(switch_mark_, OpenMode::kRead);
    if (mark.file) {
      (void)mark.file->close();
      return finish_switch();
    }
  }
  squish::BaseInput input{data_.original.get(), index_.original.get(), lastread_.original.get()};
  if (squish::SalvageError e = squish::plan_salvage(input, kMaxListed, plan_); e.code != 0) {
    const std::string& name = e.file == squish::BaseFile::kData    ? data_.main
                              : e.file == squish::BaseFile::kIndex ? index_.main
                                                                   : lastread_.main;
    return not_done(name, e.code);
  }
  if (settings_.dry_run()) {
    report();
    return EXIT_REPAIRED;
  }

  // What an earlier run that was stopped early left behind.
  for (BaseName* file : {&data_, &index_, &lastread_}) {
    (void)platform_.remove(file->fresh);
  }
  if (!write_new_files()) {
    remove_new_files();
    return EXIT_CANNOT_REPAIR;
  }
  for (BaseName* file : {&data_, &index_, &lastread_}) {
    // cppcheck-suppress useStlAlgorithm
    if (file->original && !make_backup(*file)) {
      remove_new_files();
      return EXIT_CANNOT_REPAIR;
    }
  }
  switch_begun_ = true;
  OpenResult mark = platform_.open(switch_mark_, OpenMode::kWriteBinary);
  int error = mark.file ? mark.file->close() : mark.error;
  if (error == 0) {
    error = platform_.sync_directory(directory_);
  }
  if (error != 0) {
    (void)platform_.remove(switch_mark_);
    remove_new_files();
    return not_done(switch_mark_, error);
  }
  if (!switch_names()) {
    return EXIT_CANNOT_REPAIR;
  }
  // The base is the new one now. What fails from here on is reported, but
  // changes nothing of that: a mark left behind is cleared by the next run.
  if ((error = platform_.sync_directory(directory_)) != 0) {
    report_error(platform_, directory_, error);
  }
  if ((error = platform_.remove(switch_mark_)) != 0) {
    report_error(platform_, switch_mark_, error);
  }
  for (BaseName* file : {&data_, &index_, &lastread_}) {
    if (file->written && (error = file->written->close()) != 0) {
      report_error(platform_, file->main, error);
    }
  }
  report();
  return EXIT_REPAIRED;
}

}  // namespace

int sqrepair_main(int argc, const char* const* argv, Platform& platform) {
  Settings settings;
  switch (parse_tool_arguments(argc, argv, kSwitches, settings)) {
    case ToolRequest::kHelp:
      platform.write_stdout(texts::kUsage);
      return EXIT_REPAIRED;
    case ToolRequest::kVersion:
      platform.write_stdout(
          format(common_texts::kProgramVersion, "sqrepair", common_texts::kVersion));
      return EXIT_REPAIRED;
    case ToolRequest::kInvalid:
      platform.write_stderr(texts::kUsage);
      return EXIT_CANNOT_REPAIR;
    case ToolRequest::kRun:
      break;
  }
  Repair repair(platform, settings);
  try {
    return repair.run();
  } catch (const std::bad_alloc&) {
    repair.abandon();
    platform.write_stderr(format(common_texts::kOutOfMemory, settings.area.c_str()));
    platform.write_stderr(format(texts::kNothingChanged, settings.area.c_str()));
    return EXIT_CANNOT_REPAIR;
  }
}

}  // namespace areareap::sqrepair
