#include "sqrepair/backup_sets.h"

#include <cerrno>

#include "common/base_names.h"

namespace areareap::sqrepair {
namespace {

constexpr unsigned kMostNumbered = 9999;

// By the name itself: a listing read before this program changed the
// directory would not do.
bool exists_exactly(Platform& platform, const std::string& name) {
  FileId id;
  // Only ENOENT counts as free; a name that can't be looked up for another reason is treated as
  // taken.
  return platform.identity(name, id) != ENOENT;
}

}  // namespace

std::string backup_name(const std::string& area, bool lower, int role, unsigned number) {
  return backup_file_name(area, number, kBackupFileExtensions[lower ? 1 : 0][role]);
}

unsigned free_backup_number(Platform& platform, const std::string& area, bool lower) {
  for (unsigned number = 1;; ++number) {
    bool free = true;
    for (int role = 0; role < kRoles && free; ++role) {
      free = !exists_exactly(platform, backup_name(area, lower, role, number));
    }
    // 9999 is returned even when taken; an EEXIST from the link then takes the caller to 10000,
    // where it gives up.
    if (free || number == kMostNumbered) {
      return number;
    }
  }
}

namespace {

// Removes the name `name` of a file that `other` names too, and only while
// both name the same file: another program that renames files in the
// directory meanwhile can have no file lost. Where links were not made (a
// rename moved the file), `name` is gone already.
int remove_second_name(Platform& platform, const std::string& name, const std::string& other) {
  FileId id;
  if (int error = platform.identity(other, id); error != 0) {
    return error;
  }
  return platform.remove_same(name, id);
}

}  // namespace

int number_earlier_backups(Platform& platform, const std::string& area, bool lower,
                           std::vector<std::pair<std::string, std::string>>& moved) {
  moved.clear();
  for (unsigned number = free_backup_number(platform, area, lower);; ++number) {
    if (number > kMostNumbered) {
      return EEXIST;
    }
    bool taken = false;
    for (int role = 0; role < kRoles && !taken; ++role) {
      std::string from = backup_name(area, lower, role);
      std::string to = backup_name(area, lower, role, number);
      int error = platform.link(from, to);
      if (error == EXDEV || error == EPERM || error == ENOTSUP || error == ENOSYS ||
          error == EMLINK) {
        // No links here: a rename, to a name that was free a moment ago.
        error = exists_exactly(platform, to) ? EEXIST : platform.rename(from, to);
        if (error == 0) {
          moved.emplace_back(from, to);
          continue;
        }
      }
      if (error == EEXIST) {
        taken = true;
      } else if (error == 0) {
        moved.emplace_back(from, to);
      } else if (error != ENOENT) {
        return error;
      }
    }
    if (!taken) {
      break;
    }
    // Another file took a name of this set meanwhile: the next number.
    for (const auto& [from, to] : moved) {
      if (exists_exactly(platform, from)) {
        (void)remove_second_name(platform, to, from);
      } else {
        (void)platform.rename(to, from);
      }
    }
    moved.clear();
  }
  for (const auto& [from, to] : moved) {
    int error = remove_second_name(platform, from, to);
    if (error != 0 && error != ENOENT) {
      return error;
    }
  }
  return 0;
}

}  // namespace areareap::sqrepair
