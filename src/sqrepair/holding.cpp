// Holding the base: its files opened once each and kept to this program
// (leases on Linux, no sharing on Windows), the writers' lock, and the check
// that the names still lead to the files held.
#include "sqrepair/repair.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "common/area_files.h"
#include "common/base_names.h"
#include "common/names.h"
#include "common/report.h"
#include "common/texts.h"
#include "sqrepair/texts.h"

namespace areareap::sqrepair {

// Opens the base's three files, waiting while another program has one
// open where the platform tells at the open (Windows, or a repair's lease).
int Repair::open_files() {
  AreaFiles found =
      open_area_waiting(platform_, area_, OpenMode::kUpdateAlone, settings_.wait_seconds);
  if (const OpenedFile* failed = found.failed()) {
    if (failed->trouble == FileTrouble::kOpenFailed && failed->error == EBUSY) {
      platform_.write_stderr(
          format(texts::kInUse, found.data.name.c_str(), settings_.wait_seconds));
      return EXIT_CANNOT_REPAIR;
    }
    report_trouble(platform_, area_, *failed);
    platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
    return EXIT_CANNOT_REPAIR;
  }
  lower_ = found.lower;
  area_ = found.area;
  OpenedFile* opened[kRoles] = {&found.data, &found.index, &found.lastread};
  if (std::any_of(std::begin(opened), std::end(opened),
                  [this](const OpenedFile* f) { return f->file && !may_follow(*f); })) {
    return EXIT_CANNOT_REPAIR;
  }
  for (int role = 0; role < kRoles; ++role) {
    HeldFile& f = files_[role];
    f.file = std::move(opened[role]->file);
    f.main = f.file ? opened[role]->name : area_ + kBaseFileExtensions[lower_ ? 1 : 0][role];
    f.backup = backup_name(area_, lower_, role);
  }
  mark_ = files_[kData].main + kMarkSuffix;
  directory_ = directory_of(files_[kData].main);
  return 0;
}

// A file of the base reached through a symbolic link is kept only when the
// link is this user's or the file's owner's, as the system's protection of
// links in shared directories has it: else another user's link could have
// a repair written into any file this one may write. Judged on the link
// and the file as they were opened.
bool Repair::may_follow(const OpenedFile& f) {
  if (f.through_link && f.link_owner != platform_.effective_user() &&
      f.link_owner != f.target_owner) {
    platform_.write_stderr(
        format(texts::kForeignLink, f.name.c_str(), platform_.user_name(f.link_owner).c_str()));
    platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
    return false;
  }
  return true;
}

// Waits until no other program has a file of the base open, and this one's
// leases keep every program that opens one waiting until the repair is done.
bool Repair::wait_until_alone() {
  return keep_trying(platform_, settings_.wait_seconds, [&] {
    for (HeldFile& f : files_) {
      if (!f.file) {
        continue;
      }
      int error = f.file->try_lease();
      if (error == EAGAIN) {
        return false;
      }
      if (error != 0 && !lease_refused_) {
        // Refused (not the owner, a file system or a system without leases):
        // go on under the lock alone, and say so.
        lease_refused_ = true;
        platform_.write_stderr(
            format(texts::kNoLease, f.main.c_str(), platform_.error_text(error).c_str()));
      }
    }
    return true;
  });
}

// Opens the files, makes sure no other program has them open, takes the
// writers' lock, and checks that the names still lead to the files opened:
// a base that another program replaced meanwhile is opened again.
int Repair::take_files() {
  for (unsigned attempt = 0; attempt < kMostAttempts; ++attempt) {
    if (int status = open_files(); status != 0) {
      return status;
    }
    if (!wait_until_alone()) {
      platform_.write_stderr(
          format(texts::kInUse, files_[kData].main.c_str(), settings_.wait_seconds));
      return EXIT_CANNOT_REPAIR;
    }
    if (!lock_waiting(platform_, *files_[kData].file, LockKind::kExclusive, settings_.wait_seconds,
                      kLockPollMs)) {
      platform_.write_stderr(
          format(texts::kBusy, files_[kData].main.c_str(), settings_.wait_seconds));
      return EXIT_CANNOT_REPAIR;
    }
    bool same = true;
    for (HeldFile& f : files_) {
      FileId held;
      FileId named;
      same = same && (!f.file || (f.file->identity(held) == 0 &&
                                  platform_.identity(f.main, named) == 0 && held == named));
    }
    if (same) {
      return note_owners();
    }
    for (HeldFile& f : files_) {
      f.file.reset();
    }
  }
  platform_.write_stderr(format(texts::kReplaced, files_[kData].main.c_str()));
  return EXIT_CANNOT_REPAIR;
}

// Who owns each of the base's files (a file it lacks: as its data file):
// the backup of one is given its owner, and is trusted owned so.
int Repair::note_owners() {
  for (HeldFile& f : files_) {
    File* file = f.file ? f.file.get() : files_[kData].file.get();
    FileOwner owner;
    int error = file->owner(owner);
    if (error == ENOTSUP) {
      owner.user = platform_.effective_user();
    } else if (error != 0) {
      report_error(platform_, f.file ? f.main : files_[kData].main, error);
      platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
      return EXIT_CANNOT_REPAIR;
    }
    f.owner = owner.user;
  }
  return 0;
}

bool Repair::lease_wanted() {
  bool wanted = false;
  for (HeldFile& f : files_) {
    wanted = wanted || (f.file && f.file->lease_broken());
  }
  return wanted;
}

bool Repair::rewind() {
  for (HeldFile& f : files_) {
    if (f.file) {
      if (int error = f.file->seek(0); error != 0) {
        not_done(f.main, error);
        return false;
      }
    }
  }
  return true;
}

}  // namespace areareap::sqrepair
