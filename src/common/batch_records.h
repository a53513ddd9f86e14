// What areareap records, beside its batch file, of the files its lines name:
// for a base named for deletion, its data file as it was when the check
// began; for a repair's backups, each backup file as the repair left it.
// areareap-batch carries a line out only against the files recorded for it,
// so that a base made anew or written to since, or the backups of a later
// repair, are never removed by an old line. The batch file itself stays
// del lines only, for cmd.exe; nothing that runs it reads the records.
#ifndef AREAREAP_COMMON_BATCH_RECORDS_H_
#define AREAREAP_COMMON_BATCH_RECORDS_H_

#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace areareap {

// The records' file: the batch file's name with this after it.
inline constexpr char kBatchRecordsSuffix[] = ".bases";

// What a record says a file is: a base's data file, or a backup.
enum class RecordKind : char { kBase = 'B', kBackup = 'X' };

// One line of the records: "YYYY-MM-DD HH:MM:SS KIND DEVICE INODE SIZE
// MODIFIED PATH", PATH being the area path as the batch's lines give it.
// The date comes first, so that the oldest record's date is the first
// word or two of the file.
struct BatchRecord {
  std::string date;  // "YYYY-MM-DD HH:MM:SS"
  RecordKind kind = RecordKind::kBase;
  FileStamp stamp;
  std::string path;
};

// The stamp of the plain file `name` as it is now: 0, the error code of
// its open, or EINVAL for no plain file (a directory, a FIFO).
int stamp_of_file(Platform& platform, const std::string& name, FileStamp& stamp);

std::string record_date(const std::tm& when);
std::string format_record(const BatchRecord& record);
// False for a line that is no record.
bool parse_record(std::string_view line, BatchRecord& out);

// The records read from a file, by kind and area path.
using RecordKey = std::pair<RecordKind, std::string>;
using RecordTable = std::map<RecordKey, std::vector<FileStamp>>;
void add_records(std::string_view text, RecordTable& table);

}  // namespace areareap

#endif  // AREAREAP_COMMON_BATCH_RECORDS_H_
