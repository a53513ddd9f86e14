// The records areareap keeps beside its batch file: what it writes reads
// back the same, and a line that is no record is never taken for one.
#include <gtest/gtest.h>

#include "common/batch_records.h"

namespace areareap {
namespace {

TEST(BatchRecords, WrittenAndReadBack) {
  BatchRecord record;
  std::tm when{};
  when.tm_year = 127;
  when.tm_mon = 0;
  when.tm_mday = 5;
  when.tm_hour = 3;
  when.tm_min = 4;
  when.tm_sec = 5;
  record.date = record_date(when);
  record.kind = RecordKind::kBackup;
  record.stamp = {{2049, 18446744073709551615ULL}, 4500000000ULL, -1};
  record.path = "m\\my chat";  // a path as a batch line names it, blanks and all
  const std::string line = format_record(record);
  EXPECT_EQ(line, "2027-01-05 03:04:05 X 2049 18446744073709551615 4500000000 -1 m\\my chat\n");
  BatchRecord back;
  ASSERT_TRUE(parse_record(line.substr(0, line.size() - 1), back));
  EXPECT_EQ(back.date, record.date);
  EXPECT_EQ(back.kind, record.kind);
  EXPECT_EQ(back.stamp, record.stamp);
  EXPECT_EQ(back.path, record.path);

  RecordTable table;
  add_records(line + "2027-01-05 03:04:06 B 1 2 3 4 m/a\r\n" + "no record\n" + line, table);
  EXPECT_EQ(table.size(), 2U);
  const RecordKey backups{RecordKind::kBackup, "m\\my chat"};
  const RecordKey base{RecordKind::kBase, "m/a"};
  EXPECT_EQ(table[backups].size(), 2U);
  const std::vector<FileStamp> one = {{{1, 2}, 3, 4}};
  EXPECT_EQ(table[base], one);
}

TEST(BatchRecords, LinesThatAreNoRecord) {
  const char* const lines[] = {
      "",
      "2027-01-05 03:04:05",
      "2027-01-05 03:04:05 B 1 2 3 4",      // no path
      "2027-01-05 03:04:05 B 1 2 3 4 ",     // an empty one
      "2027-01-05 03:04:05 Q 1 2 3 4 m/a",  // no such kind
      "2027-01-05 03:04:05 BB 1 2 3 4 m/a",
      "2027-01-05 03:04:05 B -1 2 3 4 m/a",  // a device is never negative
      "2027-01-05 03:04:05 B 1 2x 3 4 m/a",
      "2027-01-05 03:04:05 B 1 2 3 m/a",                       // a number short
      "2027-01-05 03:04:05 B 1  2 3 4 m/a",                    // two blanks: an empty word
      "2027-01-05 03:04:05 B 1 2 18446744073709551616 4 m/a",  // past 64 bits
      "2027-01-05T03:04:05 B 1 2 3 4 m/a",
      "del m/a.SQD",
  };
  for (const char* line : lines) {
    BatchRecord record;
    EXPECT_FALSE(parse_record(line, record)) << line;
  }
}

}  // namespace
}  // namespace areareap
