// The names of the backup sets a repair leaves beside a base, and the
// numbering that keeps an earlier set from being replaced.
#ifndef AREAREAP_SQREPAIR_BACKUP_SETS_H_
#define AREAREAP_SQREPAIR_BACKUP_SETS_H_

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace areareap::sqrepair {

constexpr int kRoles = 3;  // data, index, lastread

// The names a backup set of the base takes: NAME.XXD, NAME.XXI, NAME.XXL,
// or with a number, NAME.1.XXD and so on.
std::string backup_name(const std::string& area, bool lower, int role, unsigned number = 0);

// Moves the files of the unnumbered backup set to the first number none of
// whose names exists, by links (or renames where there are none), so that
// an earlier backup is never replaced. `moved` gets (old name, new name)
// for each. Returns 0 or the error code.
int number_earlier_backups(Platform& platform, const std::string& area, bool lower,
                           std::vector<std::pair<std::string, std::string>>& moved);

// The first number none of whose backup names exists.
unsigned free_backup_number(Platform& platform, const std::string& area, bool lower);

}  // namespace areareap::sqrepair

#endif  // AREAREAP_SQREPAIR_BACKUP_SETS_H_
