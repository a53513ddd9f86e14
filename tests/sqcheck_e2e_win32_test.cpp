// The built sqcheck.exe over bases written to disk, under Windows locking.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e_harness.h"
#include "squish_bases.h"

namespace areareap {
namespace {

using squish::BaseFiles;
using squish::BaseKind;

TEST(SqcheckWindows, VerdictsAndLocks) {
  Installation inst;
  BaseFiles sound = squish::write_base(BaseKind::kWithDeletions).files();
  BaseFiles broken = sound;
  squish::edit_header(broken, [](squish::BaseHeader& h) { h.high_msg = 9; });
  inst.dir.write("m\\sound.sqd", sound.data);
  inst.dir.write("m\\sound.sqi", sound.index);
  inst.dir.write("m\\broken.SQD", broken.data);
  inst.dir.write("m\\broken.SQI", broken.index);

  RunOutput ok = inst.run_program(SQCHECK_BINARY, {"-v", "m\\sound", "-e"});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "m\\sound: 4 messages, 1 free frames, 0 damage, 0 warnings\r\n");
  RunOutput bad = inst.run_program(SQCHECK_BINARY, {"m\\broken", "-e"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out,
            "m\\broken.SQD: header: highest message 9 differs from the message count 4\r\n"
            "m\\broken: 4 messages, 1 free frames, 1 damage, 0 warnings\r\n");

  // A writer holds the base's first byte: the base is left alone, no verdict.
  HANDLE writer = ::CreateFileA((inst.dir / "m\\broken.SQD").c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  ASSERT_TRUE(::LockFileEx(writer, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at));
  RunOutput busy = inst.run_program(SQCHECK_BINARY, {"-w", "1", "m\\broken", "-e"});
  ::CloseHandle(writer);
  EXPECT_EQ(busy.exit_code, 2);
  EXPECT_EQ(busy.err,
            "sqcheck: m\\broken.SQD: locked by another program for 1 seconds; not checked\r\n");
}

// A directory in a data file's place is "not a regular file" to sqcheck.exe
// and sqrepair.exe alike, as on POSIX, and no verdict.
TEST(SqrepairWindows, DirectoryAsTheDataFileIsNoFile) {
  Installation inst;
  std::filesystem::create_directories(inst.dir / "m\\dir.SQD");
  for (const char* program : {SQCHECK_BINARY, SQREPAIR_BINARY}) {
    RunOutput r = inst.run_program(program, {"m\\dir"});
    EXPECT_EQ(r.exit_code, 2) << program;
    EXPECT_EQ(
        r.err.substr(0, r.err.find("\r\n") + 2),
        std::filesystem::path(program).stem().string() + ": m\\dir.SQD: not a regular file\r\n")
        << program << r.err;
  }
  EXPECT_TRUE(std::filesystem::is_directory(inst.dir / "m\\dir.SQD"));
}

// sqrepair.exe writes the repair into the base's own files, opened alone
// and locked, and keeps the originals as backups; a second repair numbers
// the first one's.
TEST(SqrepairWindows, RepairsAndKeepsBackups) {
  Installation inst;
  BaseFiles damaged = squish::write_base(BaseKind::kWithDeletions).files({1, 5});
  squish::edit_frame(damaged, squish::message_offset(damaged, 1),
                     [](squish::FrameHeader& f) { f.frame_type = 2; });
  inst.dir.write("m\\area.SQD", damaged.data);
  inst.dir.write("m\\area.SQI", damaged.index);
  inst.dir.write("m\\area.SQL", damaged.lastread);
  RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-q", "m\\area"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(inst.dir.read("m\\area.XXD") == damaged.data);
  EXPECT_TRUE(inst.dir.read("m\\area.XXI") == damaged.index);
  EXPECT_TRUE(inst.dir.read("m\\area.XXL") == damaged.lastread);
  EXPECT_EQ(inst.dir.read("m\\area.SQL"), damaged.lastread);
  RunOutput check = inst.run_program(SQCHECK_BINARY, {"-v", "m\\area"});
  EXPECT_EQ(check.exit_code, 0);
  // The message whose frame type was damaged is vouched for, and kept.
  EXPECT_EQ(check.out, "m\\area: 4 messages, 0 free frames, 0 damage, 0 warnings\r\n");
  // Sound now: a second run leaves it alone.
  RunOutput again = inst.run_program(SQREPAIR_BINARY, {"m\\area"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, "m\\area: sound; nothing changed\r\n");
  // Damaged again: the first backups take the number 1.
  std::string data = inst.dir.read("m\\area.SQD");
  inst.dir.write("m\\area.SQD", data.substr(0, data.size() - 3));
  EXPECT_EQ(inst.run_program(SQREPAIR_BINARY, {"-q", "m\\area"}).exit_code, 0);
  EXPECT_EQ(inst.run_program(SQCHECK_BINARY, {"m\\area"}).exit_code, 0);
  EXPECT_TRUE(inst.dir.read("m\\area.1.XXD") == damaged.data);
}

// A base in lower case keeps it: sqcheck prints its names as they are, and
// sqrepair writes the index it rebuilds and its backup in the same case.
TEST(SqrepairWindows, NamesInTheBasesOwnLetterCase) {
  Installation inst;
  BaseFiles damaged = squish::write_base(BaseKind::kWithDeletions).files({1, 5});
  squish::edit_header(damaged, [](squish::BaseHeader& h) { h.high_msg = 9; });
  inst.dir.write("m\\nosqi.sqd", damaged.data);
  RunOutput check = inst.run_program(SQCHECK_BINARY, {"m\\nosqi"});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_EQ(check.out.rfind("m\\nosqi.sqd: ", 0), 0U) << check.out;
  EXPECT_EQ(check.out.find(".SQ"), std::string::npos) << check.out;
  EXPECT_EQ(inst.run_program(SQREPAIR_BINARY, {"-q", "m\\nosqi"}).exit_code, 0);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(inst.dir / "m")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"nosqi.sqd", "nosqi.sqi", "nosqi.xxd"}));
}

// A file of the base another program has open: the repair waits, then
// leaves the base as it was.
TEST(SqrepairWindows, BaseInUse) {
  Installation inst;
  BaseFiles damaged = squish::write_base(BaseKind::kWithDeletions).files({1, 5});
  squish::edit_header(damaged, [](squish::BaseHeader& h) { h.high_msg = 9; });
  inst.dir.write("m\\area.SQD", damaged.data);
  inst.dir.write("m\\area.SQI", damaged.index);
  HANDLE reader = ::CreateFileA((inst.dir / "m\\area.SQI").c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-w", "1", "m\\area"});
  ::CloseHandle(reader);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "sqrepair: m\\area.SQD: in use by another program for 1 seconds; not repaired\r\n");
  EXPECT_TRUE(inst.dir.read("m\\area.SQD") == damaged.data);
  EXPECT_FALSE(inst.dir.exists("m\\area.XXD"));
}

}  // namespace
}  // namespace areareap

namespace areareap {
namespace {

// An installation under `top` (Windows path) with the programs and
// nightly.cmd in its bin directory, as the Task Scheduler finds them.
void install_under(const std::string& top) {
  std::filesystem::create_directories(top + "\\bin");
  for (const char* program : {AREAREAP_BINARY, SQCHECK_BINARY, SQREPAIR_BINARY, NIGHTLY_CMD}) {
    std::filesystem::copy_file(
        program, top + "\\bin\\" + std::filesystem::path(program).filename().string());
  }
}

// The Task Scheduler's command line for one night: `nightly` run on SITE's
// squish.cfg, log\areareap.log and reaper.cmd, every path in quotes.
std::string night_command(const std::string& nightly, const std::string& site) {
  return "cmd.exe /d /s /c \"\"" + nightly + "\" \"" + site + "\\squish.cfg\" \"" + site +
         "\\log\\areareap.log\" \"" + site + "\\reaper.cmd\"\"";
}

// The nightly.cmd shipped for the Task Scheduler, run under cmd.exe with
// the programs beside it, installed under directories whose names cmd.exe
// would act on: the log's directory is made, the damaged area is repaired,
// its backups are appended to the pending batch, the output is kept beside
// the log, and the exit code is areareap's.
TEST(NightlyWindows, RunsTheNightUnderCmd) {
  // (A % is left out: cmd.exe expands it on the command line that starts
  // nightly.cmd, before the script sees its arguments.)
  for (const char* prefix : {"fido", "R&D", "My Fido", "a^b (x)", "Hi! R&D!"}) {
    Installation inst;
    std::string top = inst.dir / prefix;
    std::replace(top.begin(), top.end(), '/', '\\');
    install_under(top);
    BaseFiles damaged = squish::write_base(BaseKind::kWithDeletions).files({1, 5});
    squish::edit_header(damaged, [](squish::BaseHeader& h) { h.high_msg = 9; });
    inst.dir.write(top + "\\m\\chat.SQD", damaged.data);
    inst.dir.write(top + "\\m\\chat.SQI", damaged.index);
    inst.dir.write(top + "\\squish.cfg", "EchoArea CHAT m\\chat\r\n");
    inst.dir.write(top + "\\reaper.cmd", "del m\\old.SQB\r\n");
    inst.dir.write(top + "\\reaper.cmd.bases", "2027-01-02 03:00:00 B 1 2 3 4 m\\old\r\n");
    EXPECT_EQ(run_command_line(night_command(top + "\\bin\\nightly.cmd", top), inst.dir.path()), 1)
        << prefix;
    EXPECT_NE(inst.dir.read(top + "\\log\\areareap.log").find("Fixed CHAT"), std::string::npos)
        << prefix;
    EXPECT_EQ(inst.dir.read(top + "\\reaper.cmd"),
              "del m\\old.SQB\r\ndel m\\chat.XXD\r\ndel m\\chat.XXI\r\ndel m\\chat.XXL\r\n")
        << prefix;
    EXPECT_NE(inst.dir.read(top + "\\log\\areareap.out").find("messages kept"), std::string::npos)
        << prefix;
    // The line from before the night: a review is due, and since when.
    EXPECT_NE(inst.dir.read(top + "\\log\\areareap.out")
                  .find("The batch file \"" + top +
                        "\\reaper.cmd\" holds 1 lines written before this night, the oldest on "
                        "2027-01-02 03:00:00: a review is due."),
              std::string::npos)
        << prefix << inst.dir.read(top + "\\log\\areareap.out");
    EXPECT_TRUE(inst.dir.read(top + "\\m\\chat.XXD") == damaged.data) << prefix;
  }
}

// areareap-batch.exe carries out what areareap.exe wrote, with the rules it
// keeps on Linux: two repairs' backups go, numbered and not, each once; a
// base with a name cmd.exe would act on (its line in quotes) goes; a base
// put back from a backup since, or made anew, stays, and so does anything
// a line names that is a directory.
TEST(AreareapBatchWindows, CarriesOutWhatAreareapWrote) {
  Installation inst;
  BaseFiles damaged = squish::write_base(BaseKind::kWithDeletions).files({1, 5});
  squish::edit_header(damaged, [](squish::BaseHeader& h) { h.high_msg = 9; });
  inst.write_config(
      "EchoArea CHAT m\\chat\r\nEchoArea AMP m\\a&b\r\nEchoArea BACK m\\back\r\nEchoArea HELD "
      "m\\held\r\n");
  const std::vector<std::string> night = {"-i", "\"" + std::string(SQCHECK_BINARY) + "\" -q",
                                          "-f", "\"" + std::string(SQREPAIR_BINARY) + "\" -q",
                                          "-b", "+reaper.cmd",
                                          "-e", "10"};
  RunOutput last_night;
  for (std::uint32_t high : {9U, 11U}) {
    squish::edit_header(damaged, [high](squish::BaseHeader& h) { h.high_msg = high; });
    inst.dir.write("m\\chat.SQD", damaged.data);
    inst.dir.write("m\\chat.SQI", damaged.index);
    inst.dir.write("m\\a&b.SQD", "a crash left this");
    inst.dir.write("m\\back.SQD", "a crash left this");
    inst.dir.write("m\\held.SQD", "a crash left this");
    last_night = inst.run(night);
    ASSERT_EQ(last_night.exit_code, 2);
  }
  ASSERT_TRUE(inst.dir.exists("m\\chat.1.XXD"));
  // The sysop puts a base back from a backup before the review.
  BaseFiles sound = squish::write_base(BaseKind::kFiveMessages).files({2, 5});
  inst.dir.write("m\\back.SQD", sound.data);
  inst.dir.write("m\\back.SQI", sound.index);
  std::filesystem::create_directories(inst.dir / "m\\a&b.SQB");
  inst.dir.write("m\\a&b.SQB\\kept.txt", "a file in the directory");
  // A repair was stopped: its mark stands beside the base, and nothing of
  // it goes.
  inst.dir.write("m\\held.SQD.repair", "a stopped repair's mark");

  RunOutput look = inst.run_program(AREAREAP_BATCH_BINARY, {"-n", "reaper.cmd"});
  EXPECT_EQ(look.exit_code, 1) << look.err;
  EXPECT_EQ(look.out.substr(0, look.out.find("m\\a&b")),
            "would remove m\\chat.XXD\r\nwould remove m\\chat.1.XXD\r\nwould remove "
            "m\\chat.XXI\r\nwould remove m\\chat.1.XXI\r\nwould remove ")
      << look.out;
  RunOutput r = inst.run_program(AREAREAP_BATCH_BINARY, {"reaper.cmd"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.out.find("removed m\\a&b.SQD\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("m\\back is not the base this line was written for"), std::string::npos)
      << r.err;
  for (const char* gone :
       {"m\\chat.XXD", "m\\chat.1.XXD", "m\\chat.XXL", "m\\chat.1.XXL", "m\\a&b.SQD"}) {
    EXPECT_FALSE(inst.dir.exists(gone)) << gone;
  }
  EXPECT_TRUE(inst.dir.read("m\\back.SQD") == sound.data);
  EXPECT_TRUE(inst.dir.exists("m\\a&b.SQB\\kept.txt"));
  EXPECT_TRUE(inst.dir.exists("m\\held.SQD"));
  EXPECT_NE(r.err.find("a repair of m\\held was stopped"), std::string::npos) << r.err;
  EXPECT_NE(inst.dir.read("reaper.cmd").find("del m\\held.SQD\r\n"), std::string::npos)
      << last_night.err << last_night.out;
  EXPECT_EQ(inst.run_program(SQCHECK_BINARY, {"-q", "m\\chat"}).exit_code, 0);
}

// The release as a sysop unpacks it (make package-windows), under a
// directory with a blank and an & in its name: a night run with its
// nightly.cmd repairs a damaged area, and its areareap-batch.exe then
// carries the batch out.
TEST(ReleaseWindows, ANightFromTheUnpackedZip) {
  // Built on the host: its root is drive Z: under Wine.
  std::string release = std::string("Z:") + AREAREAP_UNPACKED_RELEASE;
  std::replace(release.begin(), release.end(), '/', '\\');
  for (const char* file :
       {"areareap.exe", "sqcheck.exe", "sqrepair.exe", "areareap-batch.exe", "nightly.cmd",
        "README.txt", "areareap.txt", "sqcheck.txt", "sqrepair.txt", "areareap-batch.txt"}) {
    ASSERT_TRUE(std::filesystem::exists(release + "\\" + file)) << file;
  }
  {
    std::ifstream page(release + "\\areareap-batch.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("NAME\r\n       areareap-batch - "), std::string::npos);
    EXPECT_EQ(text.find('\b'), std::string::npos);  // plain text: no overstrike
  }
  Installation inst;
  std::string site = inst.dir / "site";
  std::replace(site.begin(), site.end(), '/', '\\');
  BaseFiles damaged = squish::write_base(BaseKind::kWithDeletions).files({1, 5});
  squish::edit_header(damaged, [](squish::BaseHeader& h) { h.high_msg = 9; });
  inst.dir.write(site + "\\m\\chat.SQD", damaged.data);
  inst.dir.write(site + "\\m\\chat.SQI", damaged.index);
  inst.dir.write(site + "\\squish.cfg", "EchoArea CHAT m\\chat\r\n");
  EXPECT_EQ(run_command_line(night_command(release + "\\nightly.cmd", site), inst.dir.path()), 1);
  EXPECT_EQ(inst.dir.read(site + "\\reaper.cmd"),
            "del m\\chat.XXD\r\ndel m\\chat.XXI\r\ndel m\\chat.XXL\r\n");
  EXPECT_TRUE(inst.dir.read(site + "\\m\\chat.XXD") == damaged.data);
  RunOutput r = inst.run_program(release + "\\areareap-batch.exe", {"-C", site, "reaper.cmd"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(inst.dir.exists(site + "\\m\\chat.XXD"));
  EXPECT_EQ(inst.dir.read(site + "\\reaper.cmd"), "");
  EXPECT_EQ(inst.run_program(release + "\\sqcheck.exe", {"-q", site + "\\m\\chat"}).exit_code, 0);
}

// The short (8.3) name of a file, as the file system gives it, with its
// directory as given.
std::string short_name(const Installation& inst, const std::string& name) {
  char full[MAX_PATH];
  DWORD n = ::GetShortPathNameA((inst.dir / name).c_str(), full, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    return "";
  }
  std::string got = full;
  return name.substr(0, name.rfind('\\') + 1) + got.substr(got.rfind('\\') + 1);
}

// An area named by its data file's short name is taken by the long one:
// the base's other files are named from it (never from the short stem,
// which may be another file's short name), and so are the backups and the
// batch's lines. A short name whose long name is no data file of a base is
// refused: no verdict, nothing written.
TEST(SqrepairWindows, AnAreaNamedByAShortName) {
  Installation inst;
  BaseFiles damaged = squish::write_base(BaseKind::kWithDeletions).files({1, 5});
  squish::edit_header(damaged, [](squish::BaseHeader& h) { h.high_msg = 9; });
  inst.dir.write("m\\fidonet-chat.SQD", damaged.data);
  inst.dir.write("m\\fidonet-chat.SQI", damaged.index);
  inst.dir.write("m\\notes.sqdata", damaged.data);
  const std::string chat = short_name(inst, "m\\fidonet-chat.SQD");
  const std::string notes = short_name(inst, "m\\notes.sqdata");
  ASSERT_NE(chat, "m\\fidonet-chat.SQD") << "no short names here";
  ASSERT_EQ(notes.substr(notes.size() - 4), ".SQD") << notes;
  const std::string chat_area = chat.substr(0, chat.size() - 4);
  const std::string notes_area = notes.substr(0, notes.size() - 4);
  inst.write_config("EchoArea CHAT " + chat_area + "\r\nEchoArea NOTES " + notes_area + "\r\n");
  RunOutput r = inst.run({"-i", "\"" + std::string(SQCHECK_BINARY) + "\" -q", "-f",
                          "\"" + std::string(SQREPAIR_BINARY) + "\" -q", "-l", "areareap.log"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.err, notes_area +
                       ": names m\\notes.sqdata, which is no data file of a base: its "
                       "other files cannot be told\r\n");
  EXPECT_EQ(inst.dir.read("reaper.cmd"),
            "del m\\fidonet-chat.XXD\r\ndel m\\fidonet-chat.XXI\r\ndel m\\fidonet-chat.XXL\r\n");
  EXPECT_EQ(inst.run_program(SQCHECK_BINARY, {"-q", "m\\fidonet-chat"}).exit_code, 0);
  EXPECT_TRUE(inst.dir.read("m\\fidonet-chat.XXI") == damaged.index);
  for (const auto& entry : std::filesystem::directory_iterator(inst.dir / "m")) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find('~'), std::string::npos) << name;  // nothing made by a short stem
  }
  EXPECT_TRUE(inst.dir.read("m\\notes.sqdata") == damaged.data);
  RunOutput refused = inst.run_program(SQREPAIR_BINARY, {notes_area});
  EXPECT_EQ(refused.exit_code, 2);
}

// A night whose output file cannot be written (a directory in its place)
// ends at once with 255: areareap never runs, and the Task Scheduler shows
// a failure, not the 0 of a night that did nothing.
TEST(NightlyWindows, OutputThatCannotBeWrittenFailsTheNight) {
  Installation inst;
  std::string top = inst.dir / "fido";
  std::replace(top.begin(), top.end(), '/', '\\');
  install_under(top);
  inst.dir.write(top + "\\squish.cfg", "EchoArea CHAT m\\chat\r\n");
  std::filesystem::create_directories(top + "\\log\\areareap.out");
  EXPECT_EQ(run_command_line(night_command(top + "\\bin\\nightly.cmd", top), inst.dir.path()), 255);
  EXPECT_FALSE(std::filesystem::exists(top + "\\log\\areareap.log"));
}

}  // namespace
}  // namespace areareap
