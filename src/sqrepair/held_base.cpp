// Holding the base: its files opened once each and kept to this program
// (leases on Linux, no sharing on Windows), the writers' lock, and the check
// that the names still lead to the files held.
#include "sqrepair/held_base.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "common/base_names.h"
#include "common/lock_wait.h"
#include "common/names.h"
#include "common/report.h"
#include "sqrepair/sqrepair.h"
#include "sqrepair/texts.h"

namespace areareap::sqrepair {

// Opens the base's three files, waiting while another program has one
// open where the platform tells at the open (Windows, or a repair's lease).
int HeldBase::open_files() {
  AreaFiles found = open_area_waiting(platform_, area_, OpenMode::kUpdateAlone, wait_seconds_);
  if (const OpenedFile* failed = found.failed()) {
    if (failed->trouble == FileTrouble::kOpenFailed && failed->error == EBUSY) {
      platform_.write_stderr(format(texts::kInUse, found.data.name.c_str(), wait_seconds_));
      return EXIT_NO_VERDICT;
    }
    report_trouble(platform_, area_, *failed);
    platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
    return EXIT_NO_VERDICT;
  }
  lower_ = found.lower;
  area_ = found.area;
  OpenedFile* opened[kRoles] = {&found.data, &found.index, &found.lastread};
  if (std::any_of(std::begin(opened), std::end(opened),
                  [this](const OpenedFile* f) { return f->file && !may_follow(*f); })) {
    return EXIT_NO_VERDICT;
  }
  for (int role = 0; role < kRoles; ++role) {
    HeldFile& f = files_[role];
    f.file = std::move(opened[role]->file);
    f.main = f.file ? opened[role]->name : area_ + kBaseFileExtensions[lower_ ? 1 : 0][role];
  }
  directory_ = directory_of(files_[kData].main);
  return 0;
}

// A file of the base reached through a symbolic link is kept only when the
// link is this user's or the file's owner's, as the system's protection of
// links in shared directories has it: else another user's link could have
// a repair written into any file this one may write. Judged on the link
// and the file as they were opened.
bool HeldBase::may_follow(const OpenedFile& f) {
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
bool HeldBase::wait_until_alone() {
  return keep_trying(platform_, wait_seconds_, [&] {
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
        // go on under the lock alone, and say so once it is held.
        lease_refused_ = true;
        lease_note_ = format(texts::kNoLease, f.main.c_str(), platform_.error_text(error).c_str());
      }
    }
    return true;
  });
}

int HeldBase::take() {
  for (unsigned attempt = 0; attempt < kMostAttempts; ++attempt) {
    if (int status = open_files(); status != 0) {
      return status;
    }
    if (!wait_until_alone()) {
      platform_.write_stderr(format(texts::kInUse, files_[kData].main.c_str(), wait_seconds_));
      return EXIT_NO_VERDICT;
    }
    if (int error = lock_waiting(platform_, *files_[kData].file, LockKind::kExclusive,
                                 wait_seconds_, kLockPollMs);
        error != 0) {
      if (error == EAGAIN) {
        platform_.write_stderr(format(texts::kBusy, files_[kData].main.c_str(), wait_seconds_));
        return EXIT_NO_VERDICT;
      }
      // A lock that cannot be had is no lock: a writer beside the repair
      // would not be kept out.
      platform_.write_stderr(
          format(texts::kNoLock, files_[kData].main.c_str(), platform_.error_text(error).c_str()));
      platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
      return EXIT_NO_VERDICT;
    }
    bool same = true;
    for (HeldFile& f : files_) {
      FileId held;
      FileId named;
      same = same && (!f.file || (f.file->identity(held) == 0 &&
                                  platform_.identity(f.main, named) == 0 && held == named));
    }
    if (same) {
      platform_.write_stderr(lease_note_);
      return note_owners();
    }
    for (HeldFile& f : files_) {
      f.file.reset();
    }
  }
  platform_.write_stderr(format(texts::kReplaced, files_[kData].main.c_str()));
  return EXIT_NO_VERDICT;
}

int HeldBase::take_to_read() {
  AreaFiles found = open_area_waiting(platform_, area_, OpenMode::kRead, wait_seconds_);
  if (const OpenedFile* failed = found.failed()) {
    report_trouble(platform_, area_, *failed);
    platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
    return EXIT_NO_VERDICT;
  }
  area_ = found.area;
  OpenedFile* opened[kRoles] = {&found.data, &found.index, &found.lastread};
  for (int role = 0; role < kRoles; ++role) {
    files_[role].main = opened[role]->name;
    files_[role].file = std::move(opened[role]->file);
  }
  // Only read (-n): where no lock can be had, it is looked at without one.
  if (lock_waiting(platform_, *files_[kData].file, LockKind::kShared, wait_seconds_, kLockPollMs) ==
      EAGAIN) {
    platform_.write_stderr(format(texts::kBusy, files_[kData].main.c_str(), wait_seconds_));
    return EXIT_NO_VERDICT;
  }
  lower_ = found.lower;
  directory_ = directory_of(files_[kData].main);
  // A mark and its backups are judged as the repair would judge them.
  return note_owners();
}

// Who owns each of the base's files (a file it lacks: as its data file):
// the backup of one is given its owner, and is trusted owned so.
int HeldBase::note_owners() {
  for (HeldFile& f : files_) {
    File* file = f.file ? f.file.get() : files_[kData].file.get();
    FileOwner owner;
    int error = file->owner(owner);
    if (error == ENOTSUP) {
      owner.user = platform_.effective_user();
    } else if (error != 0) {
      report_error(platform_, f.file ? f.main : files_[kData].main, error);
      platform_.write_stderr(format(texts::kNothingChanged, area_.c_str()));
      return EXIT_NO_VERDICT;
    }
    f.owner = owner.user;
  }
  return 0;
}

Failure HeldBase::create(int role) {
  HeldFile& f = files_[role];
  OpenResult created = platform_.open(f.main, OpenMode::kCreateNew);
  if (!created.file) {
    return {f.main, created.error};
  }
  f.file = std::move(created.file);
  f.created = true;
  // As the data file is: owner, group and mode.
  FileOwner owner;
  std::uint32_t mode = 0;
  if (files_[kData].file->owner(owner) == 0) {
    (void)f.file->set_owner(owner);
  }
  if (files_[kData].file->permissions(mode) == 0) {
    (void)f.file->set_permissions(mode);
  }
  return {};
}

Failure HeldBase::rewind() {
  for (HeldFile& f : files_) {
    if (f.file) {
      if (int error = f.file->seek(0); error != 0) {
        return {f.main, error};
      }
    }
  }
  return {};
}

bool HeldBase::lease_wanted() const {
  bool wanted = false;
  for (const HeldFile& f : files_) {
    wanted = wanted || (f.file && f.file->lease_broken());
  }
  return wanted;
}

}  // namespace areareap::sqrepair
