// The journal of a repair: complete backups of the originals, the mark
// that says they hold them, whether what a later run finds can be trusted,
// and what is undone when a repair stops.
#include "sqrepair/journal.h"

#include <cerrno>

#include "common/names.h"
#include "common/report.h"
#include "sqrepair/backup_sets.h"
#include "sqrepair/sqrepair.h"
#include "sqrepair/texts.h"

namespace areareap::sqrepair {

void Journal::name_files() {
  for (int role = 0; role < kRoles; ++role) {
    backups_[role].name = backup_name(base_.area(), base_.lower(), role);
  }
  mark_ = base_[kData].main + kMarkSuffix;
}

// Whether the unnumbered backup set is what a run of this program stopped
// between its backups and its mark left: copies of the base as it is now,
// whole or cut short where the run stopped, written after the base was
// last written, of this program's own files (each a plain file with one
// name): every backup there holds what its file of the base starts with,
// and there is none of a file the base lacks. Its bytes are all in the
// base still. A backup that cannot be read ends the run; one of another
// user's, or a link, is no such copy.
Failure Journal::stopped_runs_copy(std::unique_ptr<File> (&found)[kRoles], FileId (&ids)[kRoles],
                                   bool& copy) {
  copy = false;
  bool any = false;
  for (int role = 0; role < kRoles; ++role) {
    const std::string& name = backups_[role].name;
    int error = 0;
    bool id_known = false;
    Trust trust = open_own(platform_, name, found[role], error, base_[role].owner, nullptr,
                           &ids[role], &id_known);
    if (trust == Trust::kFailed) {
      return {name, error};
    }
    if (trust == Trust::kMissing) {
      continue;
    }
    if (!base_[role].file || trust != Trust::kOwn || !id_known) {
      return {};
    }
    // Where files have no owners (Windows), nothing tells of a second name.
    FileOwner owner;
    if (int failed = found[role]->owner(owner); failed != 0 && failed != ENOTSUP) {
      return {name, failed};
    }
    FileStamp made;
    FileStamp base;
    if (int failed = found[role]->stamp(made); failed != 0) {
      return {name, failed};
    }
    if (int failed = base_[role].file->stamp(base); failed != 0) {
      return {base_[role].main, failed};
    }
    if (owner.links != 1 || made.modified < base.modified) {
      return {};
    }
    bool alike = false;
    if (int failed = starts_alike(*found[role], *base_[role].file, alike); failed != 0) {
      return {name, failed};
    }
    if (!alike) {
      return {};
    }
    any = true;
  }
  copy = any;
  return {};
}

Failure Journal::keep_earlier_backups() {
  std::unique_ptr<File> found[kRoles];
  FileId ids[kRoles];
  bool copy = false;
  if (Failure failed = stopped_runs_copy(found, ids, copy)) {
    return failed;
  }
  for (int role = 0; role < kRoles; ++role) {
    bool ours = copy && found[role] != nullptr;
    found[role].reset();
    if (!ours) {
      continue;
    }
    if (int error = remove_as(backups_[role].name, ids[role]); error != 0) {
      return {backups_[role].name, error};
    }
    kept_lines_.push_back(format(texts::kDroppedOwnCopy, backups_[role].name.c_str()));
  }
  std::vector<std::pair<std::string, std::string>> moved;
  if (int error = number_earlier_backups(platform_, base_.area(), base_.lower(), moved);
      error != 0) {
    return {backups_[kData].name, error};
  }
  for (const auto& [from, to] : moved) {
    kept_lines_.push_back(format(texts::kKeptEarlier, from.c_str(), to.c_str()));
  }
  return {};
}

Failure Journal::make_backups() {
  for (int role = 0; role < kRoles; ++role) {
    Backup& b = backups_[role];
    if (!base_[role].file) {
      continue;
    }
    if (int error = copy_to_new_file(platform_, *base_[role].file, b.name, b.contents, b.created,
                                     b.original);
        error != 0) {
      return {b.name, error};  // what this run made goes with remove_created()
    }
    b.holds_original = true;
  }
  if (int error = platform_.sync_directory(base_.directory()); error != 0) {
    return {base_.directory(), error};
  }
  phase_ = Phase::kBackupsMade;
  return {};
}

// What a mark says of `backups`: for each that holds an original, its name,
// contents and identity, and the identity of the base's file.
Failure Journal::mark_entries(const Backup (&backups)[kRoles], std::vector<MarkEntry>& entries) {
  entries.clear();
  for (int role = 0; role < kRoles; ++role) {
    const Backup& b = backups[role];
    if (!b.holds_original) {
      continue;
    }
    FileId id;
    if (int error = base_[role].file->identity(id); error != 0) {
      return {base_[role].main, error};
    }
    FileId backup_id;
    if (int error = b.original->identity(backup_id); error != 0) {
      return {b.name, error};
    }
    entries.push_back({kRoleNames[role], last_part(b.name), b.contents, id, backup_id});
  }
  return {};
}

Failure Journal::mark() {
  std::vector<MarkEntry> entries;
  if (Failure failed = mark_entries(backups_, entries)) {
    return failed;
  }
  if (int written = write_mark(platform_, mark_, entries, *base_[kData].file, mark_file_);
      written != 0) {
    // Made by this run only where it was opened: a mark that could not be
    // created is another's, and stays.
    (void)remove_held(mark_, mark_file_);
    return {mark_, written};
  }
  phase_ = Phase::kMarked;
  if (int synced = platform_.sync_directory(base_.directory()); synced != 0) {
    take_back_mark();
    return {base_.directory(), synced};
  }
  return {};
}

Failure Journal::rewind_originals() {
  for (Backup& b : backups_) {
    if (b.original) {
      if (int error = b.original->seek(0); error != 0) {
        return {b.name, error};
      }
    }
  }
  return {};
}

void Journal::take_back_mark() {
  (void)remove_held(mark_, mark_file_);
  phase_ = Phase::kBackupsMade;
  remove_created();
}

int Journal::remove_as(const std::string& name, const FileId& id) {
  int error = platform_.remove_same(name, id);
  if (error == EEXIST) {
    platform_.write_stderr(format(texts::kNoLongerOurs, name.c_str()));
  }
  return error == ENOENT ? 0 : error;
}

int Journal::remove_held(const std::string& name, std::unique_ptr<File>& held) {
  if (!held) {
    return 0;
  }
  FileId id;
  int error = held->identity(id);
  held.reset();
  return error != 0 ? error : remove_as(name, id);
}

int Journal::remove_mark() {
  if (mark_file_) {
    return remove_held(mark_, mark_file_);
  }
  if (earlier_mark_read_) {
    return remove_as(mark_, earlier_mark_);
  }
  // Never opened (a symbolic link, no plain file): nothing of it was read.
  int error = platform_.remove(mark_);
  return error == ENOENT ? 0 : error;
}

// Where putting back fails too, the mark stays, and the next run makes the
// repair again from the backups.
int Journal::put_back() {
  note_state(MarkState::kPuttingBack);
  bool restored = true;
  for (int role = 0; role < kRoles; ++role) {
    HeldFile& f = base_[role];
    int error = 0;
    if (f.created) {
      error = remove_held(f.main, f.file);
      f.created = false;
    } else if (f.file && backups_[role].original) {
      error = copy_over(*backups_[role].original, *f.file);
    }
    if (error != 0) {
      report_error(platform_, f.main, error);  // the reason, always
      restored = false;
    }
  }
  if (!restored) {
    platform_.write_stderr(format(texts::kStoppedHalfWay, base_.area().c_str()));
    return EXIT_NO_VERDICT;
  }
  // The originals are back: the mark goes, and with it the backups it names
  // (unless kept for a report). A mark that stays keeps them: said, and
  // harmless, as the next run finds the originals under it.
  if (int error = remove_mark(); error != 0) {
    if (error != EEXIST) {
      report_error(platform_, mark_, error);
    }
    phase_ = Phase::kMarked;
  } else {
    phase_ = Phase::kBackupsMade;
    remove_created();
  }
  platform_.write_stderr(format(texts::kNothingChanged, base_.area().c_str()));
  return EXIT_NO_VERDICT;
}

void Journal::close() {
  phase_ = Phase::kDone;
  // Said in the mark before it goes: a run that finds it after a stop here
  // knows the repair was finished, whatever the base took since.
  note_state(MarkState::kProven);
  if (int error = remove_mark(); error != 0 && error != EEXIST) {
    report_error(platform_, mark_, error);
  }
  if (int error = platform_.sync_directory(base_.directory()); error != 0) {
    report_error(platform_, base_.directory(), error);
  }
}

void Journal::remove_created() {
  for (Backup& b : backups_) {
    if (b.created && phase_ < Phase::kMarked && !keep_backups_) {
      (void)remove_held(b.name, b.original);
      b.created = false;
    }
  }
}

MarkRead Journal::find_mark(Mark& mark, int& error, Trust& trust, std::uint32_t& owner) {
  MarkRead read = read_mark(platform_, mark_, mark, error, trust, base_[kData].owner, owner);
  earlier_mark_read_ = mark.id_known;
  earlier_mark_ = mark.id;
  return read;
}

const char* Journal::borne_out(const Mark& mark) {
  if (mark.entries.empty() || mark.entries[0].role != kRoleNames[kData]) {
    return texts::kWhyBackups;
  }
  for (const MarkEntry& e : mark.entries) {
    int role = 0;
    while (role < kRoles && e.role != kRoleNames[role]) {
      ++role;
    }
    if (role == kRoles || e.backup != last_part(backups_[role].name)) {
      return texts::kWhyBackups;
    }
    FileId id;
    if (!base_[role].file || base_[role].file->identity(id) != 0 || id != e.base) {
      return texts::kWhyOtherFiles;
    }
    std::unique_ptr<File> backup;
    int error = 0;
    Trust trust = open_own(platform_, backups_[role].name, backup, error, base_[role].owner);
    if (trust != Trust::kOwn) {
      if (trust != Trust::kMissing && trust != Trust::kFailed) {
        platform_.write_stderr(format(texts::kUntrusted, backups_[role].name.c_str(), why(trust)));
      }
      return texts::kWhyBackups;
    }
    // The file opened is judged, and from here on read: never its name again.
    FileId backup_id;
    Contents held;
    if ((e.backup_id_known && (backup->identity(backup_id) != 0 || backup_id != e.backup_id)) ||
        contents_of(*backup, held) != 0 || held != e.contents) {
      return texts::kWhyBackups;
    }
    backups_[role].original = std::move(backup);
    backups_[role].contents = e.contents;
    backups_[role].holds_original = true;
  }
  return nullptr;
}

void Journal::say_kept_as_found() {
  unsigned number = free_backup_number(platform_, base_.area(), base_.lower());
  for (int role = 0; role < kRoles; ++role) {
    if (base_[role].file) {
      std::string name = backup_name(base_.area(), base_.lower(), role, number);
      kept_lines_.push_back(
          format(texts::kWouldKeepAsFound, base_[role].main.c_str(), name.c_str()));
    }
  }
}

Failure Journal::take_new_originals(File* const (&sources)[kRoles]) {
  unsigned number = free_backup_number(platform_, base_.area(), base_.lower());
  Backup made[kRoles];
  for (int role = 0; role < kRoles; ++role) {
    made[role].name = backup_name(base_.area(), base_.lower(), role, number);
    if (sources[role] == nullptr) {
      continue;
    }
    int error = copy_to_new_file(platform_, *sources[role], made[role].name, made[role].contents,
                                 made[role].created, made[role].original);
    if (error != 0) {
      for (Backup& b : made) {
        (void)remove_held(b.name, b.original);
      }
      return {made[role].name, error};
    }
    made[role].holds_original = true;
  }
  if (int error = platform_.sync_directory(base_.directory()); error != 0) {
    return {base_.directory(), error};
  }
  std::vector<MarkEntry> entries;
  if (Failure failed = mark_entries(made, entries)) {
    return failed;
  }
  const std::string next = mark_ + kNextMarkSuffix;
  std::unique_ptr<File> next_file;
  // One an earlier run of this program left, stopped before it took its
  // place, is never the journal: it goes, as the very file judged ours.
  int trusted = 0;
  FileId stale;
  bool stale_known = false;
  Trust found = open_own(platform_, next, next_file, trusted, base_[kData].owner, nullptr, &stale,
                         &stale_known);
  next_file.reset();
  if (found == Trust::kOwn && stale_known) {
    if (int error = platform_.remove_same(next, stale); error != 0 && error != ENOENT) {
      return {next, error};
    }
  } else if (found != Trust::kMissing) {
    return {next, trusted != 0 ? trusted : EEXIST};
  }
  if (int error = write_mark(platform_, next, entries, *base_[kData].file, next_file); error != 0) {
    (void)remove_held(next, next_file);
    return {next, error};
  }
  if (int error = platform_.rename(next, mark_); error != 0) {
    (void)remove_held(next, next_file);
    return {mark_, error};
  }
  if (int error = platform_.sync_directory(base_.directory()); error != 0) {
    return {base_.directory(), error};
  }
  // From here the new mark is the journal: this run's own.
  mark_file_ = std::move(next_file);
  earlier_mark_read_ = false;
  for (int role = 0; role < kRoles; ++role) {
    made[role].created = false;  // named by the mark: kept
    backups_[role] = std::move(made[role]);
  }
  return {};
}

Failure Journal::keep_as_found() {
  unsigned number = free_backup_number(platform_, base_.area(), base_.lower());
  for (int role = 0; role < kRoles; ++role) {
    HeldFile& f = base_[role];
    if (!f.file) {
      continue;
    }
    std::string name = backup_name(base_.area(), base_.lower(), role, number);
    Contents copied;
    bool created = false;
    std::unique_ptr<File> copy;
    if (int error = copy_to_new_file(platform_, *f.file, name, copied, created, copy); error != 0) {
      (void)remove_held(name, copy);
      return {name, error};
    }
    kept_lines_.push_back(format(texts::kKeptAsFound, f.main.c_str(), name.c_str()));
  }
  if (int error = platform_.sync_directory(base_.directory()); error != 0) {
    return {base_.directory(), error};
  }
  return {};
}

// How far the repair got, in the mark this run wrote, where it holds one.
// A state that cannot be said is found from the files by the next run.
void Journal::note_state(MarkState state) {
  if (mark_file_) {
    if (int error = note_mark_state(*mark_file_, state); error != 0) {
      report_error(platform_, mark_, error);
      mark_file_.reset();
    }
  }
}

}  // namespace areareap::sqrepair
