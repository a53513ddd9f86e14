// Records for batch lines a test writes by hand, made as areareap makes
// them: each file as it is now.
#ifndef AREAREAP_TESTS_RECORDED_BATCH_H_
#define AREAREAP_TESTS_RECORDED_BATCH_H_

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/batch_records.h"
#include "test_dir.h"

namespace areareap {

// Appends to BATCH.bases a record of kind `kind` for the area `path` (as
// the lines give it) of each of `files` that is there.
inline void record_files(const TestDir& dir, const std::string& batch, RecordKind kind,
                         const std::string& path, const std::vector<std::string>& files) {
  std::ofstream out(dir / (batch + kBatchRecordsSuffix), std::ios::binary | std::ios::app);
  for (const std::string& file : files) {
    struct stat st;
    if (::stat((dir / file).c_str(), &st) != 0) {
      continue;
    }
    BatchRecord record;
    record.date = "2027-01-01 03:00:00";
    record.kind = kind;
    record.stamp.id = {static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(st.st_ino)};
    record.stamp.size = static_cast<std::uint64_t>(st.st_size);
    record.stamp.modified =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    record.path = path;
    out << format_record(record);
  }
}

// A base's record: its data file, in whichever case it is there.
inline void record_base(const TestDir& dir, const std::string& batch, const std::string& path) {
  record_files(dir, batch, RecordKind::kBase, path, {path + ".SQD", path + ".sqd"});
}

// A repair's backups: the unnumbered set, in either case.
inline void record_backups(const TestDir& dir, const std::string& batch, const std::string& path) {
  record_files(
      dir, batch, RecordKind::kBackup, path,
      {path + ".XXD", path + ".XXI", path + ".XXL", path + ".xxd", path + ".xxi", path + ".xxl"});
}

}  // namespace areareap

#endif  // AREAREAP_TESTS_RECORDED_BATCH_H_
