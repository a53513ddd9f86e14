// The built sqrepair over bases on disk: alone, killed by a signal at its
// file operations, and as areareap's fix program beside sqcheck.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "e2e_harness.h"
#include "squish_bases.h"
#include "squish_on_disk.h"

namespace areareap {
namespace {

using squish::BaseFiles;
using squish::BaseKind;

// Builds in memory the base that three of the tests below start from: a base with deletions whose
// second message (index 1, counted from zero) has frame type 2 in its frame header. The index and
// the lastread file are left undamaged, so the repair has something to vouch for that message. The
// expected texts below depend on this exact damage.
BaseFiles damaged_base() {
  BaseFiles files = squish::write_base(BaseKind::kWithDeletions).files({1, 5});
  squish::edit_frame(files, squish::message_offset(files, 1),
                     [](squish::FrameHeader& f) { f.frame_type = 2; });
  return files;
}

TEST(SqrepairEndToEnd, RepairsLowerCaseBasesAndKeepsTheirMode) {
  Installation inst;
  BaseFiles damaged = damaged_base();
  // The last argument gives the files lower-case extensions. The backups are then expected as
  // .xxd, .xxi and .xxl, so the letter case carries over to the files the repair creates.
  write_base_files(inst, "m/ru.linux", damaged, true);
  ::chmod((inst.dir / "m/ru.linux.sqd").c_str(), 0600);
  RunOutput r = inst.run_program(SQREPAIR_BINARY, {"m/ru.linux"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // The frame type is damaged on a message the index and both neighbours
  // vouch for: it is kept.
  EXPECT_EQ(r.out,
            "m/ru.linux.sqi: the old index lists 4 messages; 4 found in the data file\n"
            "m/ru.linux.sqd: kept the message at 0x00000344, UMSGID 3: its frame type was "
            "damaged; written back as 0\n"
            "m/ru.linux: 4 messages kept, 0 dropped, 0 shortened, 0 renumbered; 1 free frames "
            "and 305 bytes reclaimed\n");
  // Each backup must equal the bytes from before the repair, damage included; comparing with the
  // repaired files would prove nothing about what was saved.
  EXPECT_TRUE(inst.dir.read("m/ru.linux.xxd") == damaged.data);
  EXPECT_TRUE(inst.dir.read("m/ru.linux.xxi") == damaged.index);
  EXPECT_TRUE(inst.dir.read("m/ru.linux.xxl") == damaged.lastread);
  // The mode was set to 0600 before the repair. The mask 0777 drops the file type bits that stat
  // also returns, leaving just the permissions to compare.
  struct stat st;
  ASSERT_EQ(::stat((inst.dir / "m/ru.linux.sqd").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  RunOutput check = inst.run_program(SQCHECK_BINARY, {"-v", "m/ru.linux"});
  EXPECT_EQ(check.exit_code, 0);
  // The free frame reported as reclaimed above is gone, so the count here is 0 while the 4
  // messages remain.
  EXPECT_EQ(check.out, "m/ru.linux: 4 messages, 0 free frames, 0 damage, 0 warnings\n");

  // A base without a data file ends with exit code 2, unlike the 0 of a completed repair.
  RunOutput missing = inst.run_program(SQREPAIR_BINARY, {"m/none"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(without_name("sqrepair", missing.err),
            "m/none: no data file m/none.SQD in any letter case\n"
            "m/none: not repaired; its files are as they were\n");
}

// Frame headers damaged on messages the old index and their neighbours
// vouch for: each message is kept, and the report says what was mended.
TEST(SqrepairEndToEnd, SaysWhatItMendedOfVouchedFrames) {
  Installation inst;
  BaseFiles files = squish::write_base(BaseKind::kFiveMessages).files({1});
  // Overwrites the whole frame header of the second message with the same number of zero bytes, so
  // the file keeps its size and the later frames keep their offsets. Nothing in the header
  // survives, which is why the report speaks of a rebuilt header and not of one mended field.
  files.data.replace(squish::message_offset(files, 1), squish::kFrameHeaderSize,
                     squish::kFrameHeaderSize, '\0');
  squish::edit_frame(files, squish::message_offset(files, 2),
                     [](squish::FrameHeader& f) { f.frame_type = 4; });
  // One byte less is enough: the fourth message needs 238 bytes, so a length of 237 no longer
  // covers it and the repair has to raise it.
  squish::edit_frame(files, squish::message_offset(files, 3),
                     [](squish::FrameHeader& f) { f.frame_length -= 1; });
  write_base_files(inst, "m/area", files);
  RunOutput r = inst.run_program(SQREPAIR_BINARY, {"m/area"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "m/area.SQI: the old index lists 5 messages; 5 found in the data file\n"
            "m/area.SQD: kept the message at 0x00000211, UMSGID 2: frame header rebuilt; its "
            "kludge lines are kept in the text\n"
            "m/area.SQD: kept the message at 0x00000344, UMSGID 3: its frame type was damaged; "
            "written back as 0\n"
            "m/area.SQD: kept the message at 0x0000059e, UMSGID 4: its frame length was below "
            "its 238 bytes; raised to fit\n"
            "m/area: 5 messages kept, 0 dropped, 0 shortened, 0 renumbered; 0 free frames and 0 "
            "bytes reclaimed\n");
  RunOutput check = inst.run_program(SQCHECK_BINARY, {"-v", "m/area"});
  EXPECT_EQ(check.out, "m/area: 5 messages, 0 free frames, 0 damage, 0 warnings\n");
}

// strace stops the repair with SIGKILL at the Nth call of each kind that
// changes a file; every original survives under its own name, its backup
// name or a numbered one, and a second run ends with a sound base.
TEST(SqrepairEndToEnd, KilledAtItsFileOperations) {
  // A non-zero status means strace could not be run; the test is then skipped and not failed.
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  const BaseFiles damaged = damaged_base();
  // Six calls times six positions give 36 runs, each in a fresh installation so that no run sees
  // the leftovers of another.
  for (const char* call : {"openat", "write", "fsync", "ftruncate", "link", "unlink"}) {
    for (int when = 1; when <= 6; ++when) {
      std::string trace = std::string(call) + " #" + std::to_string(when);
      Installation inst;
      write_base_files(inst, "area", damaged);
      // Occupies the name the data file's backup would take, so the repair must also cope with an
      // existing backup without losing it.
      inst.dir.write("area.XXD", "an earlier backup");
      // For write and 3 this gives "inject=write:signal=KILL:when=3". If the program makes fewer
      // such calls than the number asks for, no signal is sent and it runs to its end; the checks
      // below must hold in that case too.
      std::string inject =
          std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(when);
      RunOutput killed = inst.run_program(
          "/usr/bin/strace", {"-f", "-o", "/dev/null", "-e", "trace=" + std::string(call), "-e",
                              inject, SQREPAIR_BINARY, "-q", "area"});
      for (const char* ext : {"SQD", "SQI", "SQL"}) {
        const std::string& original = ext[2] == 'D'   ? damaged.data
                                      : ext[2] == 'I' ? damaged.index
                                                      : damaged.lastread;
        bool kept = false;
        for (const auto& entry : std::filesystem::directory_iterator(inst.dir.path())) {
          std::string name = entry.path().filename().string();
          // Accepts area.SQD itself, area.XXD, or a numbered name such as area.1.XXD. The minimum
          // of 8 characters is the length of "area.XXD", so the prefix and the extension cannot
          // overlap. The temporary area.SQD.repair does not match, so an original found only there
          // would count as lost.
          bool ours = name == std::string("area.") + ext ||
                      (name.rfind("area.", 0) == 0 && name.size() >= 8 &&
                       name.compare(name.size() - 3, 3, std::string("XX") + ext[2]) == 0);
          // The name alone is not enough, since area.XXD may still hold the earlier backup; the
          // contents must equal the original.
          kept = kept || (ours && inst.dir.read(name) == original);
        }
        EXPECT_TRUE(kept) << trace << ": " << ext;
      }
      // Runs without strace on whatever the killed run left behind, and must succeed from any of
      // those states.
      RunOutput again = inst.run_program(SQREPAIR_BINARY, {"-q", "area"});
      EXPECT_EQ(again.exit_code, 0) << trace << ": " << again.err;
      EXPECT_EQ(inst.run_program(SQCHECK_BINARY, {"area"}).exit_code, 0) << trace;
      // The working file of an interrupted repair must not outlive the next run.
      EXPECT_FALSE(inst.dir.exists("area.SQD.repair")) << trace;
      bool earlier_kept = false;
      for (const auto& entry : std::filesystem::directory_iterator(inst.dir.path())) {
        // Searches by contents under any name, because the earlier backup may have been moved to a
        // numbered name.
        earlier_kept = earlier_kept || inst.dir.read(entry.path().string()) == "an earlier backup";
      }
      EXPECT_TRUE(earlier_kept) << trace;
    }
  }
}

// The leak check of the sanitizers cannot run under strace (ptrace).
constexpr char kNoLeakCheck[] = "ASAN_OPTIONS=detect_leaks=0";

// The number of the first fcntl call whose line holds `what` when `program`
// runs over a copy of the base, or 0: where a lock or a lease is first asked
// for, to fail from there on.
int first_fcntl(const Installation& inst, const std::string& program,
                const std::vector<std::string>& args, const std::string& what) {
  std::vector<std::string> traced = {"-f",         "-o", "fcntl.trace", "-E",
                                     kNoLeakCheck, "-e", "trace=fcntl", program};
  traced.insert(traced.end(), args.begin(), args.end());
  inst.run_program("/usr/bin/strace", traced);
  std::istringstream trace(inst.dir.read("fcntl.trace"));
  int number = 0;
  for (std::string line; std::getline(trace, line);) {
    if (line.find("fcntl(") == std::string::npos) {
      continue;  // a signal, an exit
    }
    ++number;
    if (line.find(what) != std::string::npos) {
      return number;
    }
  }
  return 0;
}

// A file system that grants no lock (a network file system whose lock
// service is down, leases refused too): sqrepair would keep no writer out,
// so it changes nothing and says why; sqcheck, which only reads, checks as
// it would under the lock.
TEST(SqrepairEndToEnd, NoLockToBeHadIsNoRepair) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  const BaseFiles damaged = damaged_base();
  Installation inst;
  write_base_files(inst, "copy/area", damaged);
  write_base_files(inst, "area", damaged);
  int leases = first_fcntl(inst, SQREPAIR_BINARY, {"-q", "copy/area"}, "F_SETLEASE");
  int lock = first_fcntl(inst, SQCHECK_BINARY, {"-q", "copy/area"}, "F_SETLK");
  ASSERT_GT(leases, 0);
  ASSERT_GT(lock, 0);
  auto refused_from = [](int call) {
    return "inject=fcntl:error=ENOLCK:when=" + std::to_string(call) + "+";
  };
  RunOutput repair = inst.run_program(
      "/usr/bin/strace", {"-f", "-o", "/dev/null", "-E", kNoLeakCheck, "-e", "trace=fcntl", "-e",
                          refused_from(leases), SQREPAIR_BINARY, "-q", "area"});
  EXPECT_EQ(repair.exit_code, 2);
  EXPECT_EQ(
      without_name("sqrepair", repair.err),
      "area.SQD: no lock can be taken on it there (No locks available), so no writer would "
      "be kept out while sqrepair wrote it\narea: not repaired; its files are as they were\n");
  EXPECT_TRUE(inst.dir.read("area.SQD") == damaged.data);
  EXPECT_TRUE(inst.dir.read("area.SQI") == damaged.index);
  EXPECT_FALSE(inst.dir.exists("area.XXD") || inst.dir.exists("area.SQD.repair"));

  RunOutput check = inst.run_program(
      "/usr/bin/strace", {"-f", "-o", "/dev/null", "-E", kNoLeakCheck, "-e", "trace=fcntl", "-e",
                          refused_from(lock), SQCHECK_BINARY, "-q", "area"});
  EXPECT_EQ(check.exit_code, 1) << check.err;
  EXPECT_EQ(check.err, "");
}

// areareap with sqcheck and sqrepair: a sound area, one sqrepair repairs and
// one that cannot be checked (its data file is a directory).
TEST(SqrepairEndToEnd, AsTheFixProgramOfAreareap) {
  Installation inst;
  write_base_files(inst, "msgs/sound", squish::write_base(BaseKind::kFiveMessages).files());
  write_base_files(inst, "msgs/broken", damaged_base());
  // Writing a file below msgs/lost.SQD makes that name a directory, which sqcheck refuses as not a
  // regular file.
  inst.dir.write("msgs/lost.SQD/x", "");
  inst.write_config(
      "EchoArea SOUND msgs/sound\nEchoArea BROKEN msgs/broken\nEchoArea LOST msgs/lost\n");
  // The check and fix programs are each passed as one string with their own -q, so areareap has to
  // split the command from its option.
  RunOutput r = inst.run({"-i", std::string(SQCHECK_BINARY) + " -q", "-f",
                          std::string(SQREPAIR_BINARY) + " -q", "-l", "areareap.log"});
  // The successful fix of BROKEN does not hide the area that could not be checked: the exit code
  // is 3, the same value as result in the log's last line.
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "sqcheck: msgs/lost.SQD: not a regular file\n");
  // Just the repaired area adds its three backups to the deletion batch; the sound area and the
  // unchecked one add nothing.
  EXPECT_EQ(inst.dir.read("reaper.cmd"),
            "del msgs/broken.XXD\ndel msgs/broken.XXI\ndel msgs/broken.XXL\n");
  EXPECT_EQ(inst.log("areareap.log"),
            "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
            "* <time> AREP  Fixed BROKEN\n"
            "! <time> AREP  Can't check msgs/lost\n"
            "+ <time> AREP End. Bad=1, fixed=1, result=3\n");
  // Checks the base independently of what areareap logged about it.
  EXPECT_EQ(inst.run_program(SQCHECK_BINARY, {"msgs/broken"}).exit_code, 0);
}

}  // namespace
}  // namespace areareap
