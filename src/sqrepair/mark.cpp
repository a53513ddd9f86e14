#include "sqrepair/mark.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/report.h"

namespace areareap::sqrepair {
namespace {

// A name in the mark: a backslash, a tab or a line end in it is written as
// a backslash and a letter, so that any name fits on the line.
std::string escape(const std::string& name) {
  std::string out;
  for (char c : name) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool unescape(const std::string& text, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      name += text[i];
      continue;
    }
    if (++i == text.size()) {
      return false;
    }
    switch (text[i]) {
      case '\\':
        name += '\\';
        break;
      case 't':
        name += '\t';
        break;
      case 'n':
        name += '\n';
        break;
      case 'r':
        name += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

int write_mark(Platform& platform, const std::string& name, const std::vector<MarkEntry>& entries,
               File& base_data, std::unique_ptr<File>& held) {
  held.reset();
  OpenResult opened = platform.open(name, OpenMode::kCreateNew);
  if (!opened.file) {
    return opened.error;
  }
  if (int error = take_owner_and_mode(base_data, *opened.file); error != 0) {
    held = std::move(opened.file);
    return error;
  }
  std::string text = kMarkFirstLine;
  for (const MarkEntry& e : entries) {
    text += format(kMarkLine, e.role.c_str(), escape(e.backup).c_str(),
                   static_cast<unsigned long long>(e.contents.size),
                   static_cast<unsigned long long>(e.contents.hash),
                   static_cast<unsigned long long>(e.base.device),
                   static_cast<unsigned long long>(e.base.inode),
                   static_cast<unsigned long long>(e.backup_id.device),
                   static_cast<unsigned long long>(e.backup_id.inode));
  }
  int error = opened.file->write(text.data(), text.size());
  if (error == 0) {
    error = opened.file->sync();
  }
  held = std::move(opened.file);
  return error;
}

int note_mark_state(File& held, MarkState state) {
  const char* line = state == MarkState::kProven ? kMarkProven : kMarkPuttingBack;
  int error = held.write(line, std::strlen(line));
  return error != 0 ? error : held.sync();
}

namespace {

// One line of the mark after its first: an original kept, or a state.
// `backup_ids`: the line ends with the backup's identity.
bool read_mark_line(const std::string& line, bool backup_ids, Mark& mark) {
  if (line + "\n" == kMarkProven || line + "\n" == kMarkPuttingBack) {
    mark.state = line + "\n" == kMarkProven ? MarkState::kProven : MarkState::kPuttingBack;
    return true;
  }
  if (mark.state != MarkState::kOverwriting) {
    return false;  // a state ends the mark
  }
  std::vector<std::string> fields;
  for (std::size_t at = 0;;) {
    std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab - at));
    if (tab == std::string::npos) {
      break;
    }
    at = tab + 1;
  }
  constexpr std::size_t kNumbers = 6;  // size, hash, base's device and inode, backup's
  const std::size_t numbers_here = backup_ids ? kNumbers : kNumbers - 2;
  if (fields.size() != 2 + numbers_here) {
    return false;
  }
  unsigned long long numbers[kNumbers] = {};
  const int bases[kNumbers] = {10, 16, 10, 10, 10, 10};
  for (std::size_t k = 0; k < numbers_here; ++k) {
    const std::string& field = fields[k + 2];
    char* rest = nullptr;
    errno = 0;
    numbers[k] = std::strtoull(field.c_str(), &rest, bases[k]);
    bool digits = !field.empty() && std::isxdigit(static_cast<unsigned char>(field[0])) != 0;
    if (!digits || errno != 0 || *rest != '\0' || (k == 1 && field.size() != 16)) {
      return false;
    }
  }
  MarkEntry entry;
  entry.role = fields[0];
  if (!unescape(fields[1], entry.backup) || entry.backup.empty() ||
      entry.backup.find_first_of("/\\") != std::string::npos) {
    return false;
  }
  entry.contents = {numbers[0], numbers[1]};
  entry.base = {numbers[2], numbers[3]};
  entry.backup_id = {numbers[4], numbers[5]};
  entry.backup_id_known = backup_ids;
  mark.entries.push_back(entry);
  return true;
}

}  // namespace

MarkRead read_mark(Platform& platform, const std::string& name, Mark& mark, int& error,
                   Trust& trust, std::uint32_t base_owner, std::uint32_t& owner) {
  constexpr std::size_t kMostMark = 4096;
  mark = {};
  std::unique_ptr<File> file;
  owner = platform.effective_user();
  trust = open_own(platform, name, file, error, base_owner, &owner, &mark.id, &mark.id_known);
  switch (trust) {
    case Trust::kOwn:
      break;
    case Trust::kMissing:
      error = 0;
      return MarkRead::kNone;
    case Trust::kFailed:
      return MarkRead::kFailed;
    default:
      return MarkRead::kUntrusted;
  }
  // Read to its end: a read may hand over less than there is.
  std::string text;
  char block[kMostMark + 1];
  for (long n = 1; n > 0 && text.size() <= kMostMark;) {
    n = file->read(block, sizeof(block));
    if (n < 0) {
      error = static_cast<int>(-n);
      (void)file->close();
      return MarkRead::kFailed;
    }
    text.append(block, static_cast<std::size_t>(n));
  }
  (void)file->close();
  if (text.size() > kMostMark) {
    return MarkRead::kNotOurs;
  }
  std::string first = kMarkFirstLine;
  const std::string before = kMarkFirstLineWithoutBackupIds;
  // A mark is written whole and forced to the disk before the base is
  // touched: one stopped while it was written is a beginning of one.
  if (text.size() < first.size()) {
    return first.compare(0, text.size(), text) == 0 ? MarkRead::kIncomplete : MarkRead::kNotOurs;
  }
  bool backup_ids = text.compare(0, first.size(), first) == 0;
  if (!backup_ids && text.compare(0, before.size(), before) == 0) {
    first = before;
  } else if (!backup_ids) {
    std::string earlier = kMarkEarlierFirstLine;
    return text.compare(0, earlier.size(), earlier) == 0 ? MarkRead::kEarlier : MarkRead::kNotOurs;
  }
  std::size_t end = text.rfind('\n');
  std::string whole = text.substr(first.size(), end + 1 - first.size());
  for (std::size_t at = 0, eol; (eol = whole.find('\n', at)) != std::string::npos; at = eol + 1) {
    if (!read_mark_line(whole.substr(at, eol - at), backup_ids, mark)) {
      return MarkRead::kNotOurs;
    }
  }
  // The entries are on the disk whole before the base is touched: a mark
  // that ends in part of one was stopped before. One that ends in part of a
  // state line has the state before it. (No role begins as a state does.)
  std::string tail = text.substr(end + 1);
  std::string proven = kMarkProven;
  std::string putting_back = kMarkPuttingBack;
  bool state_begun = !tail.empty() && (proven.compare(0, tail.size(), tail) == 0 ||
                                       putting_back.compare(0, tail.size(), tail) == 0);
  if (!tail.empty() && !state_begun) {
    return MarkRead::kIncomplete;
  }
  return mark.entries.empty() ? MarkRead::kIncomplete : MarkRead::kMark;
}

}  // namespace areareap::sqrepair
