// The names of a message base's files and of the backups a repair keeps:
// the area's path with these extensions, all in upper case or all in lower
// case. The one list every program names them by.
#ifndef AREAREAP_COMMON_BASE_NAMES_H_
#define AREAREAP_COMMON_BASE_NAMES_H_

#include <string>
#include <string_view>

namespace areareap {

// The base's three files, in the order data, index, lastread, and their
// backups in the same order: in upper case, then in lower case. The data
// file's presence marks a Squish area.
inline constexpr const char* kBaseFileExtensions[2][3] = {{".SQD", ".SQI", ".SQL"},
                                                          {".sqd", ".sqi", ".sql"}};
inline constexpr const char* kBackupFileExtensions[2][3] = {{".XXD", ".XXI", ".XXL"},
                                                            {".xxd", ".xxi", ".xxl"}};
inline constexpr const char* kDataExtension = kBaseFileExtensions[0][0];

// A base's files as areareap's batch names them for deletion, with the
// .SQB a tosser may keep beside them; the backups of a repair.
inline constexpr const char* kBatchedBaseExtensions[] = {
    ".SQB", kBaseFileExtensions[0][0], kBaseFileExtensions[0][1], kBaseFileExtensions[0][2]};
inline constexpr const char* const (&kBatchedBackupExtensions)[3] = kBackupFileExtensions[0];

// The mark a repair keeps beside a base while its own files are being
// overwritten: the data file's name with this after it. While it is there,
// the backups may be the only copy of the originals.
inline constexpr char kRepairMarkSuffix[] = ".repair";

// The name of a backup a repair keeps: the area's path, then the number
// the backups of an earlier repair were moved to (none for the latest),
// then the extension: "m/area.XXD", "m/area.2.XXD".
inline std::string backup_file_name(const std::string& area, unsigned number,
                                    std::string_view extension) {
  std::string name = number == 0 ? area : area + "." + std::to_string(number);
  return name.append(extension);
}

}  // namespace areareap

#endif  // AREAREAP_COMMON_BASE_NAMES_H_
