// The repair's flow: check, plan, journal, overwrite, prove; the dry run;
// and the redo of a stopped repair.
#include "sqrepair/repair.h"

#include <cerrno>
#include <new>

#include "common/area_files.h"
#include "common/memory_file.h"
#include "common/names.h"
#include "common/report.h"
#include "common/texts.h"
#include "sqrepair/sqrepair.h"
#include "sqrepair/texts.h"

namespace areareap::sqrepair {

int Repair::not_done(const std::string& name, int error) {
  report_error(platform_, name, error);
  remove_created();
  platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
  return EXIT_CANNOT_REPAIR;
}

bool Repair::is_sound(bool& sound) {
  if (!rewind()) {
    return false;
  }
  squish::BaseInput input{files_[kData].file.get(), files_[kIndex].file.get(),
                          files_[kLastread].file.get()};
  input.verdict_only = true;  // a damaged base is repaired whatever its damage
  squish::CheckReport checked = squish::check_base(input, 0);
  if (checked.error == squish::CheckError::kUnreadable) {
    not_done(files_[static_cast<int>(checked.error_file)].main, checked.error_code);
    return false;
  }
  sound = checked.sound();
  return true;
}

int Repair::plan(const squish::BaseInput& input) {
  if (squish::SalvageError e = squish::plan_salvage(input, kMaxListed, plan_); e.code != 0) {
    return not_done(files_[static_cast<int>(e.file)].main, e.code);
  }
  return 0;
}

// Writes the repaired base over the base's own files, from the backups.
int Repair::overwrite() {
  HeldFile& index = files_[kIndex];
  if (!index.file) {
    OpenResult created = platform_.open(index.main, OpenMode::kCreateNew);
    if (!created.file) {
      report_error(platform_, index.main, created.error);
      return restore();
    }
    index.file = std::move(created.file);
    index.main_created = true;
    // As the data file is: owner, group and mode.
    FileOwner owner;
    std::uint32_t mode = 0;
    if (files_[kData].file->owner(owner) == 0) {
      (void)index.file->set_owner(owner);
    }
    if (files_[kData].file->permissions(mode) == 0) {
      (void)index.file->set_permissions(mode);
    }
  }
  phase_ = Phase::kOverwriting;
  for (HeldFile& f : files_) {
    if (f.file) {
      if (int error = f.file->seek(0); error != 0) {
        report_error(platform_, f.main, error);
        return restore();
      }
    }
  }
  HeldFile& lastread = files_[kLastread];
  squish::SalvageOutput out{files_[kData].file.get(), index.file.get(), lastread.original.get(),
                            lastread.file.get()};
  if (squish::SalvageError e = squish::write_salvaged(plan_, *files_[kData].original, out);
      e.code != 0) {
    report_error(platform_, files_[static_cast<int>(e.file)].main, e.code);
    return restore();
  }
  std::uint64_t whole =
      plan_.old_lastread_size - plan_.old_lastread_size % squish::kLastreadSlotSize;
  const std::uint64_t lengths[kRoles] = {
      plan_.new_data_size, std::uint64_t{plan_.chain.size()} * squish::kIndexRecordSize, whole};
  for (int role = 0; role < kRoles; ++role) {
    HeldFile& f = files_[role];
    if (!f.file) {
      continue;
    }
    int error = f.file->sync();
    if (error == 0) {
      error = f.file->truncate(lengths[role]);
    }
    if (error == 0) {
      error = f.file->sync();
    }
    if (error != 0) {
      report_error(platform_, f.main, error);
      return restore();
    }
  }
  return 0;
}

// A base as checked by sqcheck's rules: true when sound, else its findings
// (or why it could not be read) are said on standard error.
bool Repair::checks_sound(const squish::BaseInput& input, const std::string (&names)[kRoles]) {
  squish::CheckReport checked = squish::check_base(input, kMaxListed);
  if (checked.sound()) {
    return true;
  }
  if (checked.error == squish::CheckError::kUnreadable) {
    report_error(platform_, names[static_cast<int>(checked.error_file)], checked.error_code);
  } else if (checked.error == squish::CheckError::kNotSquish) {
    platform_.write_stderr(format(common::texts::kNotSquish, names[kData].c_str()));
  }
  for (const squish::Finding& finding : checked.findings) {
    if (squish::severity_of(finding.rule) == squish::Severity::kDamage) {
      platform_.write_stderr(
          squish::describe(finding, names[kData], names[kIndex], names[kLastread]) + "\n");
    }
  }
  return false;
}

// What was written is proven before the mark goes and anything says the
// base is sound: checked as sqcheck checks it. A base that does not check
// gets its originals back; the backups stay for a report.
int Repair::prove_and_finish(bool redone) {
  release_plan();
  if (lease_wanted()) {
    platform_.write_stderr(format(texts::kLeaseBrokenDuring, area_.c_str()));
  }
  bool rewound = true;
  for (HeldFile& f : files_) {
    if (int error = f.file ? f.file->seek(0) : 0; error != 0 && rewound) {
      report_error(platform_, f.main, error);
      rewound = false;
    }
  }
  const std::string names[kRoles] = {files_[kData].main, files_[kIndex].main,
                                     files_[kLastread].main};
  // An index this run created was opened for writing only: it is read
  // through a second handle.
  std::unique_ptr<File> created_index;
  File* index = files_[kIndex].file.get();
  if (files_[kIndex].main_created) {
    OpenResult opened = platform_.open(files_[kIndex].main, OpenMode::kRead);
    if (!opened.file && rewound) {
      report_error(platform_, files_[kIndex].main, opened.error);
    }
    created_index = std::move(opened.file);
    index = created_index.get();
    rewound = rewound && index != nullptr;
  }
  squish::BaseInput written{files_[kData].file.get(), index, files_[kLastread].file.get()};
  if (rewound && checks_sound(written, names)) {
    return finish(redone);
  }
  platform_.write_stderr(format(texts::kNotProven, area_.c_str()));
  keep_backups_ = true;
  return restore();
}

int Repair::finish(bool redone) {
  phase_ = Phase::kDone;
  // Said in the mark before it goes: a run that finds it after a stop here
  // knows the repair was finished, whatever the base took since.
  note_state(MarkState::kProven);
  mark_file_.reset();
  if (int error = platform_.remove(mark_); error != 0 && error != ENOENT) {
    report_error(platform_, mark_, error);
  }
  if (int error = platform_.sync_directory(directory_); error != 0) {
    report_error(platform_, directory_, error);
  }
  report(redone);
  return EXIT_REPAIRED;
}

// A mark that the base's files bear out: the repair that was stopped is
// made again from the originals, planned already, and proven and reported
// as the uninterrupted repair is, even where the stopped one had written
// all of it (its index may not have been cut yet).
int Repair::redo() {
  bool as_kept = true;
  for (const HeldFile& f : files_) {
    Contents now;
    as_kept =
        as_kept &&
        (f.has_original ? f.file && contents_of(*f.file, now) == 0 && now == f.contents : !f.file);
  }
  if (!as_kept) {
    if (int status = keep_as_found(); status != 0) {
      return status;
    }
  }
  phase_ = Phase::kMarked;  // by the stopped run
  if (lease_wanted()) {
    platform_.write_stderr(format(texts::kLeaseWanted, area_.c_str()));
    return EXIT_CANNOT_REPAIR;  // the mark stays for the next run
  }
  if (int status = overwrite(); status != 0) {
    return status;
  }
  return prove_and_finish(true);
}

// A data file that holds something, but neither a Squish header nor a
// single frame, is no message base: nothing in it to keep, and it may be
// anything else.
bool Repair::no_base() {
  if (plan_.old_data_size == 0 || plan_.header_found || plan_.frames_met != 0) {
    return false;
  }
  platform_.write_stderr(format(texts::kNoBase, files_[kData].main.c_str()));
  return true;
}

// The base as it is found: left alone when sound (0, said so), else
// planned (`planned`); a plan that cannot be made ends the run (2), and so
// does a file that is no base (1; with -n, 2).
int Repair::plan_as_found(bool& planned) {
  planned = false;
  bool sound = false;
  if (!is_sound(sound)) {
    return EXIT_CANNOT_REPAIR;
  }
  if (sound) {
    print(format(texts::kSound, area_.c_str()));
    return EXIT_REPAIRED;
  }
  if (!rewind()) {
    return EXIT_CANNOT_REPAIR;
  }
  squish::BaseInput input{files_[kData].file.get(), files_[kIndex].file.get(),
                          files_[kLastread].file.get()};
  if (int status = plan(input); status != 0) {
    return status;
  }
  if (no_base()) {
    // A verdict on the content, so areareap names the files for review;
    // not with -n, whose run batches nothing.
    return settings_.dry_run() ? EXIT_WOULD_REPAIR : EXIT_NOT_REPAIRABLE;
  }
  planned = true;
  return 0;
}

// -n: under a reader's lock, whether the base is sound; if not, the plan
// and its report, and the planned base written in memory and checked as
// the repair's would be. Nothing is written: 0 sound, 2 a repair would
// change it.
int Repair::look() {
  AreaFiles found = open_area_waiting(platform_, area_, OpenMode::kRead, settings_.wait_seconds);
  if (const OpenedFile* failed = found.failed()) {
    report_trouble(platform_, area_, *failed);
    platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
    return EXIT_CANNOT_REPAIR;
  }
  area_ = found.area;
  files_[kData].main = found.data.name;
  files_[kIndex].main = found.index.name;
  files_[kLastread].main = found.lastread.name;
  for (int role = 0; role < kRoles; ++role) {
    files_[role].file = std::move(role == kData    ? found.data.file
                                  : role == kIndex ? found.index.file
                                                   : found.lastread.file);
  }
  if (!lock_waiting(platform_, *files_[kData].file, LockKind::kShared, settings_.wait_seconds,
                    kLockPollMs)) {
    platform_.write_stderr(format(texts::kBusy, found.data.name.c_str(), settings_.wait_seconds));
    return EXIT_CANNOT_REPAIR;
  }
  bool planned = false;
  if (int status = plan_as_found(planned); !planned) {
    return status;
  }
  MemoryFile data;
  MemoryFile index;
  MemoryFile lastread;
  File* old_lastread = files_[kLastread].file.get();
  squish::SalvageOutput out{&data, &index, old_lastread, old_lastread ? &lastread : nullptr};
  if (squish::SalvageError e = squish::write_salvaged(plan_, *files_[kData].file, out);
      e.code != 0) {
    return not_done(files_[static_cast<int>(e.file)].main, e.code);
  }
  release_plan();
  report(false);
  (void)data.seek(0);
  (void)index.seek(0);
  (void)lastread.seek(0);
  const std::string names[kRoles] = {files_[kData].main, files_[kIndex].main,
                                     files_[kLastread].main};
  if (!checks_sound({&data, &index, old_lastread ? &lastread : nullptr}, names)) {
    platform_.write_stderr(format(texts::kWouldNotProve, area_.c_str()));
  }
  return EXIT_WOULD_REPAIR;
}

int Repair::run() {
  if (settings_.dry_run()) {
    return look();
  }
  if (int status = take_files(); status != 0) {
    return status;
  }
  bool go_on = false;
  if (int status = act_on_mark(go_on); !go_on) {
    return status;
  }
  bool planned = false;
  if (int status = plan_as_found(planned); !planned) {
    return status;
  }
  if (int status = keep_earlier_backups(); status != 0) {
    return status;
  }
  if (int status = make_backups(); status != 0) {
    return status;
  }
  std::vector<MarkEntry> mark;
  for (int role = 0; role < kRoles; ++role) {
    HeldFile& f = files_[role];
    if (f.file) {
      FileId id;
      if (int error = f.file->identity(id); error != 0) {
        return not_done(f.main, error);
      }
      mark.push_back({kRoleNames[role], last_part(f.backup), f.contents, id});
    }
  }
  if (int written = write_mark(platform_, mark_, mark, mark_file_); written != 0) {
    (void)platform_.remove(mark_);
    return not_done(mark_, written);
  }
  phase_ = Phase::kMarked;
  if (int synced = platform_.sync_directory(directory_); synced != 0) {
    (void)platform_.remove(mark_);
    phase_ = Phase::kBackupsMade;
    return not_done(directory_, synced);
  }
  if (int status = open_originals(); status != 0) {
    return status;
  }
  if (lease_wanted()) {
    // Nothing of the base is written yet: it goes to the program that
    // wants it as it was.
    (void)platform_.remove(mark_);
    phase_ = Phase::kBackupsMade;
    remove_created();
    platform_.write_stderr(format(texts::kLeaseWanted, area_.c_str()));
    return EXIT_CANNOT_REPAIR;
  }
  if (int status = overwrite(); status != 0) {
    return status;
  }
  return prove_and_finish(false);
}

// After running out of memory: the plan is let go, and a base whose own
// files were being written gets its originals back from the backups.
int Repair::abandon() {
  release_plan();
  if (phase_ == Phase::kOverwriting) {
    return restore();
  }
  if (phase_ == Phase::kDone) {
    return EXIT_REPAIRED;  // repaired and proven; only its report was cut short
  }
  remove_created();
  platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
  return EXIT_CANNOT_REPAIR;
}

int sqrepair_main(int argc, const char* const* argv, Platform& platform) {
  Settings settings;
  if (int status = 0;
      answer_request(platform, parse_tool_arguments(argc, argv, kSwitches, settings), texts::kUsage,
                     "sqrepair", status, settings.problem)) {
    return status;
  }
  Repair repair(platform, settings);
  try {
    return repair.run();
  } catch (const std::bad_alloc&) {
    platform.write_stderr(format(common::texts::kOutOfMemory, settings.area.c_str()));
  }
  try {
    return repair.abandon();
  } catch (const std::bad_alloc&) {
    // Not even the originals could be copied back: the mark and the
    // backups stay for the next run.
    platform.write_stderr(format(texts::kStoppedHalfWay, settings.area.c_str()));
    return EXIT_CANNOT_REPAIR;
  }
}

}  // namespace areareap::sqrepair
