// The journal of a repair: complete backups of the originals, the mark
// that says they hold them, whether what a later run finds can be trusted,
// and what is undone when a repair stops.
#include "sqrepair/repair.h"

#include <cerrno>

#include "common/memory_file.h"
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
    case Trust::kMoreNames:
      return texts::kWhyMoreNames;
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

// Whether every backup the mark names is this program's own and holds
// what the mark says: then they hold the originals.
bool Repair::borne_out(const std::vector<MarkEntry>& entries) {
  if (entries.empty() || entries[0].role != kRoleNames[kData]) {
    return false;
  }
  for (const MarkEntry& e : entries) {
    int role = 0;
    while (role < kRoles && e.role != kRoleNames[role]) {
      ++role;
    }
    if (role == kRoles || e.backup != files_[role].backup) {
      return false;
    }
    std::unique_ptr<File> backup;
    int error = 0;
    Trust trust = open_own(platform_, e.backup, backup, error, base_owner(role));
    if (trust != Trust::kOwn) {
      if (trust != Trust::kMissing && trust != Trust::kFailed) {
        platform_.write_stderr(format(texts::kUntrusted, e.backup.c_str(), why(trust)));
      }
      return false;
    }
    Contents held;
    if (contents_of(*backup, held) != 0 || held != e.contents) {
      return false;
    }
    files_[role].contents = e.contents;
    files_[role].has_original = true;
  }
  return true;
}

// Whether the base's files are what the stopped repair could have left:
// each its new content up to some place and the original's bytes after it,
// or its new content whole. The new content follows from the originals:
// the repair is planned again from them, and written in memory.
int Repair::left_by_stopped_repair(bool& left) {
  left = false;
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
  for (int role = 0; role < kRoles; ++role) {
    HeldFile& f = files_[role];
    bool possible = !f.has_original;  // a repair removes no file
    if (f.file) {
      if (int error = between(*f.file, planned[role].text(), f.original.get(), possible);
          error != 0) {
        return not_done(f.main, error);
      }
    }
    if (!possible) {
      return 0;
    }
  }
  left = true;
  return 0;
}

std::uint32_t Repair::base_owner(std::ptrdiff_t role) const {
  return files_[role].owner;
}

}  // namespace areareap::sqrepair
