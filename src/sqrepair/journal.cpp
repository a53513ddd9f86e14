// The journal of a repair: complete backups of the originals, the mark
// that says they hold them, whether what a later run finds can be trusted,
// and what is undone when a repair stops.
#include "sqrepair/repair.h"

#include <cerrno>

#include "common/memory_file.h"
#include "common/names.h"
#include "common/report.h"
#include "sqrepair/texts.h"

namespace areareap::sqrepair {

// Why a file of this program's name is not taken for its own.
const char* why(Trust trust) {
  switch (trust) {
    case Trust::kLink:
      return texts::kWhyLink;
    case Trust::kNotPlain:
      return texts::kWhyNotPlain;
    case Trust::kOtherUser:
      return texts::kWhyOtherUser;
    default:
      return "";
  }
}

// Earlier backups are never replaced: they take the next free number.
int Repair::keep_earlier_backups() {
  std::vector<std::pair<std::string, std::string>> moved;
  if (int error = number_earlier_backups(platform_, area_, lower_, moved); error != 0) {
    return not_done(files_[kData].backup, error);
  }
  for (const auto& [from, to] : moved) {
    kept_lines_.push_back(format(texts::kKeptEarlier, from.c_str(), to.c_str()));
  }
  return 0;
}

// Complete copies of the originals under the backup names, on the disk with
// their directory entries before anything of the base is overwritten.
int Repair::make_backups() {
  for (HeldFile& f : files_) {
    if (!f.file) {
      continue;
    }
    int error = copy_to_new_file(platform_, *f.file, f.backup, f.contents, f.backup_created);
    if (error != 0) {
      return not_done(f.backup, error);
    }
    f.has_original = true;
  }
  if (int error = platform_.sync_directory(directory_); error != 0) {
    return not_done(directory_, error);
  }
  phase_ = Phase::kBackupsMade;
  return 0;
}

// The base's files as this run found them, when they differ from the
// originals a stopped repair kept: what a writer added since is kept too.
int Repair::keep_as_found() {
  unsigned number = free_backup_number(platform_, area_, lower_);
  for (int role = 0; role < kRoles; ++role) {
    HeldFile& f = files_[role];
    if (!f.file) {
      continue;
    }
    std::string name = backup_name(area_, lower_, role, number);
    Contents copied;
    bool created = false;
    if (int error = copy_to_new_file(platform_, *f.file, name, copied, created); error != 0) {
      if (created) {
        (void)platform_.remove(name);
      }
      return not_done(name, error);
    }
    kept_lines_.push_back(format(texts::kKeptAsFound, f.main.c_str(), name.c_str()));
  }
  if (int error = platform_.sync_directory(directory_); error != 0) {
    return not_done(directory_, error);
  }
  return 0;
}

int Repair::open_originals() {
  for (HeldFile& f : files_) {
    if (!f.has_original || f.original) {
      continue;
    }
    int error = 0;
    if (open_own(platform_, f.backup, f.original, error, base_owner(&f - files_)) != Trust::kOwn) {
      return not_done(f.backup, error != 0 ? error : EPERM);
    }
  }
  return 0;
}

// A write over the base failed: the originals go back from the backups.
// Where that fails too, the mark stays, and the next run makes the repair
// again from the backups.
int Repair::restore() {
  note_state(MarkState::kPuttingBack);
  mark_file_.reset();
  bool restored = true;
  for (HeldFile& f : files_) {
    int error = 0;
    if (f.main_created) {
      f.file.reset();
      error = platform_.remove(f.main);
      f.main_created = false;
    } else if (f.file && f.original) {
      error = copy_over(*f.original, *f.file);
    }
    if (error != 0) {
      report_error(platform_, f.main, error);  // the reason, always
      restored = false;
    }
  }
  if (!restored) {
    platform_.write_stderr(format(texts::kStoppedHalfWay, area_.c_str()));
    return EXIT_CANNOT_REPAIR;
  }
  phase_ = Phase::kMarked;
  if (int error = platform_.remove(mark_); error == 0) {
    phase_ = Phase::kBackupsMade;
  } else {
    // Said, and harmless: the next run finds the originals under the mark.
    report_error(platform_, mark_, error);
  }
  remove_created();
  platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
  return EXIT_CANNOT_REPAIR;
}

// What this run made and no longer needs, when it ends without a repair.
void Repair::remove_created() {
  for (HeldFile& f : files_) {
    if (f.backup_created && phase_ < Phase::kMarked && !keep_backups_) {
      f.original.reset();
      (void)platform_.remove(f.backup);
      f.backup_created = false;
    }
  }
}

// The mark of an earlier run, if there is one. A stopped repair is
// finished where the base's files are a state it could have left; a mark
// this run cannot place never lets a half-written base pass for one to
// salvage: unless the base checks sound, nothing is changed (2), and what
// was found and what to do is said. `go_on` when the repair goes on with
// the base as it is.
int Repair::act_on_mark(bool& go_on) {
  go_on = false;
  Mark mark;
  int error = 0;
  Trust trust = Trust::kOwn;
  std::uint32_t owner = 0;
  switch (read_mark(platform_, mark_, mark, error, trust, base_owner(kData), owner)) {
    case MarkRead::kNone:
      go_on = true;
      return 0;
    case MarkRead::kFailed:
      return not_done(mark_, error);
    case MarkRead::kNotOurs:
      platform_.write_stderr(format(texts::kMarkNotOurs, mark_.c_str()));
      return EXIT_CANNOT_REPAIR;
    case MarkRead::kUntrusted:
      if (trust == Trust::kOtherUser) {
        return unplaced(format(texts::kWhyOtherUsersMark, platform_.user_name(owner).c_str(),
                               platform_.user_name(owner).c_str()),
                        go_on);
      }
      return unplaced(format(texts::kWhyMarkNotOurs, why(trust)), go_on);
    case MarkRead::kEarlier:
      return unplaced(texts::kWhyEarlierMark, go_on);
    case MarkRead::kIncomplete:
      // Stopped while the mark was written: nothing of the base was touched.
      if (int removed = platform_.remove(mark_); removed != 0) {
        return not_done(mark_, removed);
      }
      go_on = true;
      return 0;
    case MarkRead::kMark:
      break;
  }
  if (mark.state == MarkState::kProven) {
    // A finished repair's mark: the base is taken as it is now.
    platform_.write_stderr(format(texts::kMarkOfFinished, mark_.c_str()));
    if (int removed = platform_.remove(mark_); removed != 0) {
      return not_done(mark_, removed);
    }
    go_on = true;
    return 0;
  }
  if (const char* not_borne_out = borne_out(mark); not_borne_out != nullptr) {
    return unplaced(not_borne_out, go_on);
  }
  Left left = Left::kNowhere;
  if (int status = place_stopped_repair(mark.state == MarkState::kPuttingBack, left); status != 0) {
    return status;
  }
  switch (left) {
    case Left::kOverwriting:
      return redo();
    case Left::kPuttingBack:
      return finish_put_back();
    case Left::kNowhere:
      break;
  }
  return unplaced(texts::kWhyWrittenSince, go_on);
}

// A mark this run does not act on. A base that checks sound loses it (said)
// and is left alone; any other is left exactly as it is, and the sysop is
// told which mark, which backups hold what, and what finishes it.
int Repair::unplaced(const std::string& why_not, bool& go_on) {
  go_on = false;
  bool sound = false;
  if (!is_sound(sound)) {
    return EXIT_CANNOT_REPAIR;
  }
  if (sound) {
    platform_.write_stderr(format(texts::kMarkRemovedSound, mark_.c_str(), why_not.c_str()));
    if (int removed = platform_.remove(mark_); removed != 0) {
      return not_done(mark_, removed);
    }
    print(format(texts::kSound, area_.c_str()));
    return EXIT_REPAIRED;
  }
  std::string backups;
  for (const HeldFile& f : files_) {
    backups += (backups.empty() ? "" : ", ") + f.backup;
  }
  platform_.write_stderr(format(texts::kMarkUnplaced, mark_.c_str(), why_not.c_str()));
  platform_.write_stderr(
      format(texts::kMarkWhatToDo, area_.c_str(), backups.c_str(), mark_.c_str(), mark_.c_str()));
  return EXIT_CANNOT_REPAIR;
}

// Null when every backup the mark names is this program's own and holds
// what the mark says, and the base's files are the very files the mark was
// written for (by identity, whatever the area's spelling): then the backups
// hold their originals. Else why not.
const char* Repair::borne_out(const Mark& mark) {
  if (mark.entries.empty() || mark.entries[0].role != kRoleNames[kData]) {
    return texts::kWhyBackups;
  }
  for (const MarkEntry& e : mark.entries) {
    int role = 0;
    while (role < kRoles && e.role != kRoleNames[role]) {
      ++role;
    }
    if (role == kRoles || e.backup != last_part(files_[role].backup)) {
      return texts::kWhyBackups;
    }
    FileId id;
    if (!files_[role].file || files_[role].file->identity(id) != 0 || id != e.base) {
      return texts::kWhyOtherFiles;
    }
    std::unique_ptr<File> backup;
    int error = 0;
    Trust trust = open_own(platform_, files_[role].backup, backup, error, base_owner(role));
    if (trust != Trust::kOwn) {
      if (trust != Trust::kMissing && trust != Trust::kFailed) {
        platform_.write_stderr(format(texts::kUntrusted, files_[role].backup.c_str(), why(trust)));
      }
      return texts::kWhyBackups;
    }
    Contents held;
    if (contents_of(*backup, held) != 0 || held != e.contents) {
      return texts::kWhyBackups;
    }
    files_[role].contents = e.contents;
    files_[role].has_original = true;
  }
  return nullptr;
}

// Where the base's files stand against the stopped repair: each its new
// content up to some place and the original's bytes after it, or its new
// content whole (overwriting); each the original's bytes up to some place
// and the new content's after it (putting back). The new content follows
// from the originals: the repair is planned again from them, and written
// in memory. A mark that says the originals were going back is taken at
// its word: only the way back is looked for.
int Repair::place_stopped_repair(bool putting_back, Left& left) {
  left = Left::kNowhere;
  if (int status = open_originals(); status != 0) {
    return status;
  }
  squish::BaseInput input{files_[kData].original.get(), files_[kIndex].original.get(),
                          files_[kLastread].original.get()};
  if (int status = plan(input); status != 0) {
    return status;
  }
  MemoryFile planned[kRoles];
  File* old_lastread = files_[kLastread].original.get();
  squish::SalvageOutput out{&planned[kData], &planned[kIndex], old_lastread,
                            old_lastread ? &planned[kLastread] : nullptr};
  if (squish::SalvageError e = squish::write_salvaged(plan_, *files_[kData].original, out);
      e.code != 0) {
    return not_done(files_[static_cast<int>(e.file)].backup, e.code);
  }
  bool forward = !putting_back;
  for (int role = 0; role < kRoles && forward; ++role) {
    HeldFile& f = files_[role];
    bool possible = !f.has_original;  // a repair removes no file
    if (f.file) {
      if (int error = between(*f.file, planned[role].text(), f.original.get(), possible);
          error != 0) {
        return not_done(f.main, error);
      }
    }
    forward = possible;
  }
  if (forward) {
    left = Left::kOverwriting;
    return 0;
  }
  // The way back: the original's bytes in front, the new content behind;
  // a file the repair made is there with new content, or gone.
  bool back = true;
  for (int role = 0; role < kRoles && back; ++role) {
    HeldFile& f = files_[role];
    bool possible = !f.file;
    if (f.file && f.has_original) {
      std::string original;
      if (int error = text_of(*f.original, original); error != 0) {
        return not_done(f.backup, error);
      }
      (void)planned[role].seek(0);
      if (int error = between(*f.file, original, &planned[role], possible); error != 0) {
        return not_done(f.main, error);
      }
    } else if (f.file) {
      if (int error = between(*f.file, planned[role].text(), nullptr, possible); error != 0) {
        return not_done(f.main, error);
      }
    }
    back = possible;
  }
  if (back) {
    left = Left::kPuttingBack;
  }
  return 0;
}

// The stopped run's repair did not check, and it was putting the originals
// back: they are put back whole, as that run would have ended.
int Repair::finish_put_back() {
  release_plan();
  phase_ = Phase::kOverwriting;  // by the stopped run
  for (HeldFile& f : files_) {
    if (f.file && !f.has_original) {
      f.main_created = true;  // the stopped repair made it
    }
  }
  keep_backups_ = true;
  platform_.write_stderr(format(texts::kPutBackFinished, area_.c_str()));
  return restore();
}

// How far the repair got, in the mark this run wrote, where it holds one.
// A state that cannot be said is found from the files by the next run.
void Repair::note_state(MarkState state) {
  if (mark_file_) {
    if (int error = note_mark_state(*mark_file_, state); error != 0) {
      report_error(platform_, mark_, error);
      mark_file_.reset();
    }
  }
}

std::uint32_t Repair::base_owner(std::ptrdiff_t role) const {
  return files_[role].owner;
}

}  // namespace areareap::sqrepair
