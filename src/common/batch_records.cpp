#include "common/batch_records.h"

#include <cinttypes>
#include <cstdio>

#include "common/report.h"

namespace areareap {
namespace {

constexpr std::size_t kDateLength = 19;  // "YYYY-MM-DD HH:MM:SS"

}  // namespace

std::string record_date(const std::tm& when) {
  return format("%04d-%02d-%02d %02d:%02d:%02d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday,
                when.tm_hour, when.tm_min, when.tm_sec);
}

std::string format_record(const BatchRecord& record) {
  return format("%s %c %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 " %s\n", record.date.c_str(),
                static_cast<char>(record.kind), record.stamp.id.device, record.stamp.id.inode,
                record.stamp.size, record.stamp.modified, record.path.c_str());
}

bool parse_record(std::string_view line, BatchRecord& out) {
  if (line.size() <= kDateLength + 1 || line[kDateLength] != ' ') {
    return false;
  }
  std::string rest(line.substr(kDateLength + 1));
  char kind = 0;
  int path_at = -1;
  FileStamp stamp;
  if (std::sscanf(rest.c_str(), "%c %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNd64 " %n", &kind,
                  &stamp.id.device, &stamp.id.inode, &stamp.size, &stamp.modified, &path_at) != 5 ||
      path_at < 0 || static_cast<std::size_t>(path_at) >= rest.size() ||
      (kind != static_cast<char>(RecordKind::kBase) &&
       kind != static_cast<char>(RecordKind::kBackup))) {
    return false;
  }
  out.date = std::string(line.substr(0, kDateLength));
  out.kind = static_cast<RecordKind>(kind);
  out.stamp = stamp;
  out.path = rest.substr(static_cast<std::size_t>(path_at));
  return true;
}

void add_records(std::string_view text, RecordTable& table) {
  BatchRecord record;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (parse_record(line, record)) {
      table[{record.kind, record.path}].push_back(record.stamp);
    }
    at = end + 1;
  }
}

}  // namespace areareap
