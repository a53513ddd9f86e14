#include "areareap_batch/areareap_batch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "areareap_batch/texts.h"
#include "common/area_files.h"
#include "common/base_names.h"
#include "common/batch_records.h"
#include "common/lock_wait.h"
#include "common/names.h"
#include "common/report.h"
#include "common/texts.h"
#include "common/tool_arguments.h"
#include "platform/ascii.h"
#include "squish/check/checker.h"

namespace areareap::batch {
namespace {

// -n: say what would be done, and do nothing; -C DIR: where the batch's
// names are taken from.
constexpr ToolSyntax kSyntax{"n",
                             false,
                             'C',
                             texts::kNoDirectory,
                             common::texts::kNoBatchFile,
                             common::texts::kTwoBatchFiles};

struct Settings : ToolArguments {
  const std::string& batch_file() const { return operand; }
  const std::string& directory() const { return value; }
  bool dry_run() const { return switches_seen.find('n') != std::string::npos; }
};

std::string lower_extension(std::string name) {
  std::size_t dot = name.rfind('.');
  std::transform(name.begin() + static_cast<long>(dot), name.end(),
                 name.begin() + static_cast<long>(dot), [](char c) { return ascii_lower(c); });
  return name;
}

// A line that is exactly "del PATH.EXT" with one of the extensions areareap
// writes: the path, and whether it names a message base or a repair's
// backups.
struct DelLine {
  std::string_view path;
  std::string_view extension;
  bool base = false;
  // What the records know the line's files by.
  RecordKey key() const {
    return {base ? RecordKind::kBase : RecordKind::kBackup, std::string(path)};
  }
};

bool parse_del_line(std::string_view line, DelLine& out) {
  std::string_view del = texts::kDelete;
  // The path is one word of the configuration file: no blank, no tab.
  if (line.substr(0, del.size()) != del ||
      line.find_first_of(std::string_view(" \t\0", 3), del.size()) != std::string_view::npos) {
    return false;
  }
  std::string_view name = line.substr(del.size());
  // On Windows a name cmd.exe would act on stands in double quotes.
  if (name.size() > 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  auto ends_name = [name](std::string_view extension) {
    return name.size() > extension.size() &&
           name.substr(name.size() - extension.size()) == extension;
  };
  const auto* base =
      std::find_if(std::begin(kBatchedBaseExtensions), std::end(kBatchedBaseExtensions), ends_name);
  const auto* backup = std::find_if(std::begin(kBatchedBackupExtensions),
                                    std::end(kBatchedBackupExtensions), ends_name);
  if (base == std::end(kBatchedBaseExtensions) && backup == std::end(kBatchedBackupExtensions)) {
    return false;
  }
  out.base = base != std::end(kBatchedBaseExtensions);
  out.extension = name.substr(name.size() - std::string_view(out.base ? *base : *backup).size());
  out.path = name.substr(0, name.size() - out.extension.size());
  return true;
}

// What a message base named for deletion is now.
enum class Verdict {
  kDamaged,    // still not sound: it goes
  kNoBase,     // no data file: what is left of it goes
  kSound,      // repaired, put back or made anew since the line was written: it stays
  kNotChecked  // locked, unreadable, out of memory: it stays, for another look
};

// Whether anything of an area may be removed now: not while a repair of it
// was stopped (its mark is there, and the backups may be the only copy of
// the originals) or while another program (a repair, a writer) holds its
// base. Looked at once, under a reader's lock on the data file that is held
// to the end of the run, so that no repair can start on it meanwhile.
enum class Guard {
  kFree,
  kMarked,     // a repair's mark stands beside the base
  kInUse,      // another program holds the base's lock
  kNotOpened,  // the data file is there but could not be opened: who holds it is unknown
};

struct AreaState {
  AreaFiles files;
  Guard guard = Guard::kFree;
  std::string mark;      // the mark's name, when there is one
  bool stamped = false;  // the data file's stamp, taken as it was opened
  FileStamp stamp;
  bool judged = false;
  Verdict verdict = Verdict::kNotChecked;
};

// Whether a line may be carried out against the files there now.
enum class Binding {
  kBound,     // recorded: the base is the one judged, or there is no base
  kUnbound,   // records of the area, but not of this base: nothing of it goes
  kNoRecord,  // none of the area at all: the line stays for a look
  kUnknown,   // the data file's stamp could not be had: the line stays
};

class Batch {
 public:
  Batch(Platform& platform, const Settings& settings)
      : platform_(platform),
        settings_(settings),
        name_(in_directory(settings.directory(), settings.batch_file())),
        records_name_(name_ + kBatchRecordsSuffix) {}

  int run();

 private:
  bool read_all(File& batch, std::string& text);
  void read_records();
  void put_back_records();
  bool carry_out(std::string_view line, bool too_long);
  bool carry_out_bound(const DelLine& del, const std::string& path);
  Binding binding_of(const DelLine& del, const AreaState& state);
  bool recorded_backup(const std::vector<FileStamp>& recorded, const std::string& name,
                       FileStamp& stamp);
  bool remove_line_files(const DelLine& del, const std::string& path, bool& any);
  bool exists(const std::string& name);
  bool area_present(const DelLine& del, const std::string& path);
  std::vector<std::string> files_of(const DelLine& del, const std::string& path,
                                    std::string_view extension);
  AreaState& state_of(const std::string& area);
  Verdict verdict_of(const std::string& area);
  Verdict check(AreaState& state);
  bool remove(const std::string& name, bool& removed, const FileStamp* only = nullptr);
  bool rewrite(File& file, const std::string& name, std::string& text, std::uint64_t read);
  void put_back(File& batch, const std::string& kept, std::uint64_t read);
  void say(const char* text, const std::string& what);
  void say_dropped(const char* text, const std::string& path);

  Platform& platform_;
  const Settings& settings_;
  const std::string name_;  // the batch file's
  const std::string records_name_;
  std::unique_ptr<File> records_;  // absent when there are none
  std::string records_text_;
  RecordTable recorded_;
  std::set<RecordKey> kept_keys_;  // the areas of the lines kept, whose records stay
  std::set<std::string> named_;    // the files removed (or listed) this run: each once
  unsigned long long line_number_ = 0;
  int status_ = EXIT_DONE;
  std::vector<std::string> found_;
  std::map<std::string, AreaState> areas_;  // by area path
  std::set<std::string> done_;  // areas ("B" or "X" and the path) this batch removed files of
};

void Batch::say(const char* text, const std::string& what) {
  platform_.write_stderr(format(text, name_.c_str(), line_number_, what.c_str()));
  status_ = EXIT_INCOMPLETE;
}

// A line that goes without being carried out: said, with what becomes of it.
void Batch::say_dropped(const char* text, const std::string& path) {
  platform_.write_stderr(format(text, name_.c_str(), line_number_, path.c_str(),
                                settings_.dry_run() ? texts::kWouldDrop : texts::kDropped));
  status_ = EXIT_INCOMPLETE;
}

bool Batch::exists(const std::string& name) {
  platform_.find_names(name, found_);
  return std::find(found_.begin(), found_.end(), name) != found_.end();
}

// The files one line stands for: PATH.EXT and its lower-case twin; with a
// repair's backups also the numbered ones that repeated repairs left
// (PATH.1.XXD, ...), up to the first number none of the three is under,
// as sqrepair numbers them.
std::vector<std::string> Batch::files_of(const DelLine& del, const std::string& path,
                                         std::string_view extension) {
  std::string name = path + std::string(extension);
  std::vector<std::string> files = {name, lower_extension(name)};
  for (unsigned number = 1; !del.base; ++number) {
    bool any = false;
    for (const char* each : kBatchedBackupExtensions) {
      std::string numbered = backup_file_name(path, number, each);
      any = any || exists(numbered) || exists(lower_extension(numbered));
    }
    if (!any) {
      break;
    }
    files.push_back(backup_file_name(path, number, extension));
    files.push_back(lower_extension(files.back()));
  }
  return files;
}

// Whether any file of the line's area (of the base, or of the backups) is
// here at all: a line whose own file is missing is carried out when its
// area is here, and shows a wrong directory when nothing of it is.
bool Batch::area_present(const DelLine& del, const std::string& path) {
  auto there = [this](const std::string& name) { return exists(name); };
  auto any_there = [&](const auto& extensions) {
    return std::any_of(std::begin(extensions), std::end(extensions), [&](const char* extension) {
      std::vector<std::string> files = files_of(del, path, extension);
      return std::any_of(files.begin(), files.end(), there);
    });
  };
  return del.base ? any_there(kBatchedBaseExtensions) : any_there(kBatchedBackupExtensions);
}

AreaState& Batch::state_of(const std::string& area) {
  auto known = areas_.find(area);
  if (known != areas_.end()) {
    return known->second;
  }
  AreaState& state = areas_[area];
  state.files = open_area(platform_, area, OpenMode::kRead);
  OpenedFile& data = state.files.data;
  if (data.file) {
    // Only read: where no lock can be had at all, no repair can be made
    // either, and the area is looked at without one.
    if (lock_waiting(platform_, *data.file, LockKind::kShared, kBaseWaitSeconds) == EAGAIN) {
      platform_.write_stderr(format(common::texts::kInUse, data.name.c_str()));
      state.guard = Guard::kInUse;
    }
    state.stamped = data.file->stamp(state.stamp) == 0;
  } else if (data.trouble != FileTrouble::kMissing) {
    state.guard = Guard::kNotOpened;
  }
  // Anything of the mark's name counts, in any letter case: a mark this
  // program cannot read still says that a repair was stopped.
  platform_.find_names(data.name + kRepairMarkSuffix, found_);
  if (!found_.empty()) {
    state.mark = found_.front();
    state.guard = Guard::kMarked;
  }
  return state;
}

Verdict Batch::check(AreaState& state) {
  AreaFiles& files = state.files;
  if (files.data.trouble == FileTrouble::kMissing) {
    return Verdict::kNoBase;
  }
  if (const OpenedFile* failed = files.failed()) {
    report_trouble(platform_, files.area, *failed);
    return Verdict::kNotChecked;
  }
  if (state.guard == Guard::kInUse) {
    return Verdict::kNotChecked;
  }
  squish::BaseInput input{files.data.file.get(), files.index.file.get(), files.lastread.file.get()};
  input.verdict_only = true;
  squish::CheckReport report = squish::check_base(input, 0);
  if (report.error == squish::CheckError::kUnreadable) {
    report_error(platform_, files.data.name, report.error_code);
    return Verdict::kNotChecked;
  }
  return report.sound() ? Verdict::kSound : Verdict::kDamaged;
}

// A base is judged once a run, before any of its files is removed.
Verdict Batch::verdict_of(const std::string& area) {
  AreaState& state = state_of(area);
  if (!state.judged) {
    state.judged = true;
    try {
      state.verdict = check(state);
    } catch (const std::bad_alloc&) {
      platform_.write_stderr(format(common::texts::kOutOfMemory, area.c_str()));
      state.verdict = Verdict::kNotChecked;
    }
  }
  return state.verdict;
}

// Removes a file as rm -f does; `removed` tells whether there was one.
// False when it is there and could not be removed.
// With `only`, the file is removed only while the name still leads to it.
// A file named by two lines (two nights' lines for one base) is removed,
// or listed, once.
bool Batch::remove(const std::string& name, bool& removed, const FileStamp* only) {
  removed = false;
  if (named_.count(name) != 0) {
    removed = true;
    return true;
  }
  if (settings_.dry_run()) {
    if (exists(name)) {
      removed = true;
      named_.insert(name);
      platform_.write_stdout(format(texts::kWouldRemove, name.c_str()));
    }
    return true;
  }
  int error = only != nullptr ? platform_.remove_same(name, only->id) : platform_.remove(name);
  if (error == 0) {
    removed = true;
    named_.insert(name);
    platform_.write_stdout(format(texts::kRemoved, name.c_str()));
  } else if (error == EEXIST && only != nullptr) {
    say(texts::kNotRecorded, name);
    return false;
  } else if (error != ENOENT) {
    report_error(platform_, name, error);
    status_ = EXIT_INCOMPLETE;
    return false;
  }
  return true;
}

// Whether the file is one of the backups recorded for the line's area, as
// it was recorded; `stamp` gets what it is now. A file that is not there
// is no backup, and a file already named this run was one.
bool Batch::recorded_backup(const std::vector<FileStamp>& recorded, const std::string& name,
                            FileStamp& stamp) {
  if (named_.count(name) != 0) {
    return true;
  }
  int error = stamp_of_file(platform_, name, stamp);
  if (error != 0 && error != EINVAL) {
    return false;  // not there (or not to be opened): nothing to remove
  }
  bool known = error == 0 && std::find(recorded.begin(), recorded.end(), stamp) != recorded.end();
  if (!known) {
    say(texts::kNotRecorded, name);
  }
  return known;
}

// A base's files go by name (its data file was found to be the one judged,
// and it is held); a repair's backups only each as it was recorded.
bool Batch::remove_line_files(const DelLine& del, const std::string& path, bool& any) {
  bool all = true;
  any = false;
  const std::vector<FileStamp>* backups =
      del.base ? nullptr : &recorded_[{RecordKind::kBackup, std::string(del.path)}];
  for (const std::string& name : files_of(del, path, del.extension)) {
    bool removed = false;
    FileStamp stamp;
    if (backups != nullptr && !recorded_backup(*backups, name, stamp)) {
      continue;
    }
    all = remove(name, removed, backups != nullptr ? &stamp : nullptr) && all;
    any = any || removed;
  }
  return all;
}

Binding Batch::binding_of(const DelLine& del, const AreaState& state) {
  auto found =
      recorded_.find({del.base ? RecordKind::kBase : RecordKind::kBackup, std::string(del.path)});
  if (found == recorded_.end() || found->second.empty()) {
    return Binding::kNoRecord;
  }
  if (!del.base || state.files.data.trouble == FileTrouble::kMissing) {
    return Binding::kBound;  // backups are bound file by file; no base, nothing to lose
  }
  if (!state.stamped) {
    return Binding::kUnknown;
  }
  const std::vector<FileStamp>& stamps = found->second;
  return std::find(stamps.begin(), stamps.end(), state.stamp) != stamps.end() ? Binding::kBound
                                                                              : Binding::kUnbound;
}

// Carries out one line; false when the line stays in the batch.
bool Batch::carry_out(std::string_view line, bool too_long) {
  // A blank line, easily left when the batch is edited, asks for nothing.
  if (!too_long && line.find_first_not_of(" \t") == std::string_view::npos) {
    return true;
  }
  DelLine del;
  if (too_long || !parse_del_line(line, del)) {
    platform_.write_stderr(format(texts::kSkipped, name_.c_str(), line_number_));
    status_ = EXIT_INCOMPLETE;
    return false;
  }
  // The name as the file system knows it (on Windows the batch is in the
  // OEM code page).
  std::string named;
  if (platform_.unquote_batch_name(del.path, named) != 0) {
    platform_.write_stderr(format(texts::kSkipped, name_.c_str(), line_number_));
    status_ = EXIT_INCOMPLETE;
    return false;
  }
  std::string path = in_directory(settings_.directory(), named);
  const AreaState& state = state_of(path);
  switch (state.guard) {
    case Guard::kMarked:
      platform_.write_stderr(format(texts::kRepairStopped, name_.c_str(), line_number_,
                                    path.c_str(), state.mark.c_str()));
      status_ = EXIT_INCOMPLETE;
      return false;
    case Guard::kInUse:
    case Guard::kNotOpened:
      if (!del.base) {
        say(texts::kBaseNotFree, path);
        return false;
      }
      break;  // the base's own check says why
    case Guard::kFree:
      break;
  }
  switch (binding_of(del, state)) {
    case Binding::kNoRecord:
      platform_.write_stderr(format(texts::kNoRecord, name_.c_str(), line_number_, path.c_str(),
                                    records_name_.c_str()));
      status_ = EXIT_INCOMPLETE;
      return false;
    case Binding::kUnknown:
      say(texts::kNotChecked, path);
      return false;
    case Binding::kUnbound:
      say_dropped(texts::kNotTheBase, path);
      return true;
    case Binding::kBound:
      break;
  }
  return carry_out_bound(del, path);
}

// Carries out a line bound to the files there now; false when it stays.
bool Batch::carry_out_bound(const DelLine& del, const std::string& path) {
  std::string area = (del.base ? "B" : "X") + path;
  if (del.base) {
    switch (verdict_of(path)) {
      case Verdict::kSound:
        say_dropped(texts::kSoundNow, path);
        return true;
      case Verdict::kNotChecked:
        say(texts::kNotChecked, path);
        return false;
      case Verdict::kDamaged:
      case Verdict::kNoBase:
        break;
    }
  }
  bool present = done_.count(area) != 0 || area_present(del, path);
  bool any = false;
  if (!remove_line_files(del, path, any)) {
    return false;
  }
  if (!present && !any) {
    say(texts::kNothingHere, path + std::string(del.extension));
    return false;
  }
  done_.insert(area);
  return true;
}

bool Batch::read_all(File& batch, std::string& text) {
  std::array<char, 4096> buffer{};
  for (;;) {
    long n = batch.read(buffer.data(), buffer.size());
    if (n < 0) {
      report_error(platform_, name_, static_cast<int>(-n));
      return false;
    }
    if (n == 0) {
      return true;
    }
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// `text` goes into `file` in place of all it held (a writer may hold it
// open to append), followed by whatever a writer that did not wait for the
// lock added past `read` meanwhile: nothing is lost. False, said, when it
// could not be.
bool Batch::rewrite(File& file, const std::string& name, std::string& text, std::uint64_t read) {
  int error = file.seek(read);
  if (error == 0 && !read_all(file, text)) {
    status_ = EXIT_INCOMPLETE;
    return false;
  }
  if (error == 0) {
    error = file.seek(0);
  }
  if (error == 0 && !text.empty()) {
    error = file.write(text.data(), text.size());
  }
  if (error == 0) {
    error = file.truncate(text.size());
  }
  if (error == 0) {
    error = file.sync();
  }
  if (error != 0) {
    report_error(platform_, name, error);
    status_ = EXIT_INCOMPLETE;
    return false;
  }
  return true;
}

// The lines kept go back into the batch file in place of all it held
// (areareap may hold it open to append).
void Batch::put_back(File& batch, const std::string& kept, std::uint64_t read) {
  std::string text = kept;
  if (!rewrite(batch, name_, text, read)) {
    return;
  }
  if (text.empty()) {
    platform_.write_stdout(format(texts::kEmptied, name_.c_str()));
    return;
  }
  unsigned long long lines = static_cast<unsigned long long>(
      std::count(text.begin(), text.end(), '\n') + (text.back() != '\n' ? 1 : 0));
  platform_.write_stderr(format(texts::kLinesKept, name_.c_str(), lines));
  status_ = EXIT_INCOMPLETE;
}

// The records are read under the batch file's lock, which areareap holds
// while it adds to them. Without them no line is carried out.
void Batch::read_records() {
  OpenResult opened =
      platform_.open(records_name_, settings_.dry_run() ? OpenMode::kRead : OpenMode::kUpdate);
  if (!opened.file) {
    if (opened.error != ENOENT) {
      report_error(platform_, records_name_, opened.error);
    }
    return;
  }
  if (!opened.file->regular()) {
    platform_.write_stderr(format(common::texts::kNotRegular, records_name_.c_str()));
    return;
  }
  if (!read_all(*opened.file, records_text_)) {
    records_text_.clear();
    return;
  }
  records_ = std::move(opened.file);
  add_records(records_text_, recorded_);
}

// The records of the lines kept stay, in their order, with whatever was
// added since they were read; the others go with their lines.
void Batch::put_back_records() {
  if (!records_) {
    return;
  }
  std::string text;
  BatchRecord record;
  for (std::size_t at = 0; at < records_text_.size();) {
    std::size_t end = records_text_.find('\n', at);
    end = end == std::string::npos ? records_text_.size() : end + 1;
    std::string_view line = std::string_view(records_text_).substr(at, end - at);
    std::string_view bare = line.substr(0, line.find_first_of("\r\n"));
    if (parse_record(bare, record) && kept_keys_.count({record.kind, record.path}) != 0) {
      text.append(bare).append("\n");
    }
    at = end;
  }
  if (rewrite(*records_, records_name_, text, records_text_.size())) {
    if (int error = records_->close(); error != 0) {
      report_error(platform_, records_name_, error);
      status_ = EXIT_INCOMPLETE;
    }
  }
  records_.reset();
}

int Batch::run() {
  OpenResult opened =
      platform_.open(name_, settings_.dry_run() ? OpenMode::kRead : OpenMode::kUpdate);
  if (!opened.file) {
    report_error(platform_, name_, opened.error);
    return EXIT_CANNOT_RUN;
  }
  File& batch = *opened.file;
  if (!batch.regular()) {
    platform_.write_stderr(format(common::texts::kNotRegular, name_.c_str()));
    return EXIT_CANNOT_RUN;
  }
  // areareap writes an area's lines under this lock: none of them can fall
  // between the reading and the putting back.
  if (!settings_.dry_run() &&
      lock_waiting(platform_, batch, LockKind::kExclusive, kBatchWaitSeconds) == EAGAIN) {
    platform_.write_stderr(format(texts::kLocked, name_.c_str(), kBatchWaitSeconds));
    return EXIT_CANNOT_RUN;
  }
  std::string text;
  if (!read_all(batch, text)) {
    return EXIT_CANNOT_RUN;
  }
  read_records();
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view whole = std::string_view(text).substr(at, end - at);
    std::string_view line = whole;
    for (char ending : {'\n', '\r'}) {  // LF or CR LF
      if (!line.empty() && line.back() == ending) {
        line.remove_suffix(1);
      }
    }
    ++line_number_;
    if (DelLine del; !carry_out(line, line.size() > kLineMax)) {
      if (line.size() <= kLineMax && parse_del_line(line, del)) {
        kept_keys_.insert(del.key());
      }
      kept.append(whole);
      if (kept.back() != '\n') {
        kept.push_back('\n');
      }
    }
    at = end;
  }
  if (!settings_.dry_run()) {
    put_back(batch, kept, text.size());
    put_back_records();
  }
  (void)batch.close();
  return status_;
}

}  // namespace

int batch_main(int argc, const char* const* argv, Platform& platform) {
  Settings settings;
  if (int status = 0; answer_request(platform, parse_tool_arguments(argc, argv, kSyntax, settings),
                                     texts::kUsage, texts::kProgram, status, settings.problem)) {
    return status;
  }
  Batch batch(platform, settings);
  return batch.run();
}

}  // namespace areareap::batch
