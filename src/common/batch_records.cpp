/*
 * Turns the record of one file (date, kind, stamp, path) into a line of text and back. The stamp
 * is read from the opened file; a text of many lines is split, parsed line by line and gathered
 * into a table keyed by kind and path. Writer and parser must agree on the order of the fields, or
 * lines already written are no longer understood.
 */
#include "common/batch_records.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <system_error>

#include "common/report.h"

namespace areareap {
namespace {

constexpr std::size_t kDateLength = 19;  // "YYYY-MM-DD HH:MM:SS"

}  // namespace

int stamp_of_file(Platform& platform, const std::string& name, FileStamp& stamp) {
  OpenResult opened = platform.open(name, OpenMode::kRead);
  if (!opened.file) {
    return opened.error;
  }
  // Returns 0 only when `stamp` was filled in; anything but a regular file gives EINVAL.
  int error = !opened.file->regular() ? EINVAL : opened.file->stamp(stamp);
  (void)opened.file->close();
  return error;
}

std::string record_date(const std::tm& when) {
  return format("%04d-%02d-%02d %02d:%02d:%02d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday,
                when.tm_hour, when.tm_min, when.tm_sec);
}

std::string format_record(const BatchRecord& record) {
  // The path goes last because it may hold blanks: the parser takes all that is left as the path.
  return format("%s %c %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 " %s\n", record.date.c_str(),
                static_cast<char>(record.kind), record.stamp.id.device, record.stamp.id.inode,
                record.stamp.size, record.stamp.modified, record.path.c_str());
}

namespace {

// The next word up to a blank, and past the blank.
std::string_view take_word(std::string_view& rest) {
  std::size_t blank = rest.find(' ');
  std::string_view word = rest.substr(0, blank);
  rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  return word;
}

// A whole word of decimal digits (with a minus sign for a signed number).
template <typename Number>
bool take_number(std::string_view& rest, Number& out) {
  std::string_view word = take_word(rest);
  if (word.empty()) {
    return false;
  }
  const char* end = word.data() + word.size();
  std::from_chars_result got = std::from_chars(word.data(), end, out);
  // The whole word must be used up: "12x" stops at the x and is refused, as is a number too large
  // for its type.
  return got.ec == std::errc() && got.ptr == end;
}

// "YYYY-MM-DD HH:MM:SS": digits, and the marks between them.
bool date_shaped(std::string_view date) {
  // Reads 19 characters unchecked, so the caller tests the length first. Only the shape counts:
  // month 99 passes.
  constexpr std::string_view kShape = "0000-00-00 00:00:00";
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    bool digit = date[i] >= '0' && date[i] <= '9';
    if (kShape[i] == '0' ? !digit : date[i] != kShape[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool parse_record(std::string_view line, BatchRecord& out) {
  if (line.size() <= kDateLength + 1 || line[kDateLength] != ' ' || !date_shaped(line)) {
    return false;
  }
  std::string_view rest = line.substr(kDateLength + 1);
  std::string_view kind = take_word(rest);
  FileStamp stamp;
  if (kind.size() != 1 ||
      (kind[0] != static_cast<char>(RecordKind::kBase) &&
       kind[0] != static_cast<char>(RecordKind::kBackup)) ||
      !take_number(rest, stamp.id.device) || !take_number(rest, stamp.id.inode) ||
      !take_number(rest, stamp.size) || !take_number(rest, stamp.modified) || rest.empty()) {
    return false;
  }
  // `out` is written only once the whole line has parsed, so a refused line leaves it as it was.
  out.date = std::string(line.substr(0, kDateLength));
  out.kind = static_cast<RecordKind>(kind[0]);
  out.stamp = stamp;
  out.path = std::string(rest);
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
      // Lines that are no record are passed over; a path recorded twice keeps both stamps, in the
      // order read.
      table[{record.kind, record.path}].push_back(record.stamp);
    }
    at = end + 1;
  }
}

}  // namespace areareap
