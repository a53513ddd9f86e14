// Nights through nightly.sh as cron runs them, with the built programs, and
// the batch carried out with areareap-batch between them: what a night
// mails, what it keeps, and what a batch line may remove weeks later.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "squish/format/format.h"
#include "squish_bases.h"
#include "squish_on_disk.h"

namespace areareap {
namespace {

namespace fs = std::filesystem;
using squish::BaseFiles;
using squish::BaseKind;

BaseFiles sound_base() {
  return squish::write_base(BaseKind::kFiveMessages).files({2, 5});
}

BaseFiles damaged_base() {
  BaseFiles files = sound_base();
  squish::edit_header(files, [](squish::BaseHeader& h) { h.high_msg = 9; });
  return files;
}

// Not a Squish base at all: sqrepair cannot repair it, and areareap names
// it for deletion.
void write_garbage(const Installation& inst, const std::string& path) {
  inst.dir.write(path + ".SQD", "a crash left this");
  inst.dir.write(path + ".SQI", "");
}

void remove_base(const Installation& inst, const std::string& path) {
  for (const char* extension : {".SQB", ".SQD", ".SQI", ".SQL"}) {
    fs::remove(inst.dir / (path + extension));
  }
}

// An installation run by nightly.sh: its configuration, log and batch, the
// build's programs (or, in `bin_dir`, stand-ins for some of them), and a
// directory of its own for the night's temporary files.
class Nights {
 public:
  explicit Nights(const std::string& config) {
    inst.write_config(config);
    fs::create_directories(inst.dir / "tmp");
    fs::create_directories(bin_dir());
    for (const char* program :
         {AREAREAP_BINARY, SQCHECK_BINARY, SQREPAIR_BINARY, AREAREAP_BATCH_BINARY}) {
      fs::create_symlink(program, bin_dir() + "/" + fs::path(program).filename().string());
    }
  }

  std::string bin_dir() const { return inst.dir / "night-bin"; }

  // sqcheck as a script that runs the real one, after `before` (shell
  // commands, "$*" the arguments).
  void wrap_sqcheck(const std::string& before) const {
    fs::remove(bin_dir() + "/sqcheck");
    inst.dir.write(bin_dir() + "/sqcheck",
                   "#!/bin/sh\n" + before + "\nexec '" + SQCHECK_BINARY + "' \"$@\"\n", 0755);
  }

  RunOutput night() const {
    return inst.run_program(
        "/bin/sh",
        {"-c", "TMPDIR=\"$1\" BINDIR=\"$2\" exec /bin/sh \"$3\" \"$4\" \"$5\" \"$6\"", "sh",
         inst.dir / "tmp", bin_dir(), NIGHTLY_SH, inst.dir / "squish.cfg",
         inst.dir / "log/areareap.log", inst.dir / "reaper.cmd"},
        within_seconds(60));
  }

  RunOutput batch(std::vector<std::string> args = {}) const {
    args.push_back("reaper.cmd");
    return inst.run_program(AREAREAP_BATCH_BINARY, args);
  }

  std::string output() const {
    for (const auto& entry : fs::directory_iterator(inst.dir / "log")) {
      if (entry.path().extension() == ".out") {
        return inst.dir.read(entry.path().string());
      }
    }
    return "";
  }

  bool temporary_files_left() const { return !fs::is_empty(inst.dir / "tmp"); }

  Installation inst;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A garbage base is named for deletion; before the batch is carried out the
// tosser makes the base anew. Sound then or damaged already, the new base
// is not the one the lines were written for: nothing of it is removed, the
// lines go (said), and no later batch run can remove it by them. A later
// night judges the new base on its own.
TEST(Nights, ALineNeverRemovesABaseMadeAnew) {
  for (bool damaged_anew : {false, true}) {
    const std::string trace = damaged_anew ? "made anew, damaged" : "made anew, sound";
    Nights n("EchoArea CHAT m/chat\nEchoArea SOUND m/sound\n");
    write_base_files(n.inst, "m/sound", sound_base());
    write_garbage(n.inst, "m/chat");
    RunOutput first = n.night();
    ASSERT_EQ(first.exit_code, 2) << trace << first.out << first.err;
    EXPECT_TRUE(contains(first.out, "Bad area CHAT")) << trace;
    ASSERT_EQ(n.inst.dir.read("reaper.cmd"),
              "del m/chat.SQB\ndel m/chat.SQD\ndel m/chat.SQI\ndel m/chat.SQL\n");

    remove_base(n.inst, "m/chat");
    const BaseFiles anew = damaged_anew ? damaged_base() : sound_base();
    write_base_files(n.inst, "m/chat", anew);
    auto not_the_base = [](const std::string& dropped) {
      std::string said;
      for (int line = 1; line <= 4; ++line) {
        said += "areareap-batch: reaper.cmd:" + std::to_string(line) +
                ": m/chat is not the base this line was written for (made anew, or written to, "
                "since areareap judged it); nothing of it removed, " +
                dropped + " (areareap judges it again on its next run)\n";
      }
      return said;
    };
    RunOutput look = n.batch({"-n"});
    EXPECT_EQ(look.exit_code, 1) << trace;
    EXPECT_EQ(look.out, "") << trace;
    EXPECT_EQ(look.err, not_the_base("the line would be dropped")) << trace;
    RunOutput carried = n.batch();
    EXPECT_EQ(carried.exit_code, 1) << trace;
    EXPECT_EQ(carried.out, "emptied reaper.cmd\n") << trace;
    EXPECT_EQ(carried.err, not_the_base("the line dropped")) << trace;
    EXPECT_EQ(n.inst.dir.read("reaper.cmd"), "") << trace;
    EXPECT_TRUE(n.inst.dir.read("m/chat.SQD") == anew.data) << trace;

    // Weeks later the new base is damaged: a batch run has nothing of it
    // to carry out. The next night repairs it, and its backups go.
    write_base_files(n.inst, "m/chat", damaged_base());
    EXPECT_EQ(n.batch().exit_code, 0) << trace;
    EXPECT_TRUE(n.inst.dir.read("m/chat.SQD") == damaged_base().data) << trace;
    RunOutput later = n.night();
    EXPECT_EQ(later.exit_code, 1) << trace << later.out;
    EXPECT_TRUE(contains(later.out, "Fixed CHAT")) << trace << later.out;
    RunOutput backups = n.batch();
    EXPECT_EQ(backups.exit_code, 0) << trace << backups.err;
    EXPECT_EQ(backups.out,
              "removed m/chat.XXD\nremoved m/chat.XXI\nremoved m/chat.XXL\nemptied reaper.cmd\n")
        << trace;
    EXPECT_EQ(n.inst.run_program(SQCHECK_BINARY, {"-q", "m/chat"}).exit_code, 0) << trace;
  }
}

// The lines of a repair's backups are kept while a later repair of the
// area is stopped (its mark stands beside the base). Once that repair is
// finished, its backups are the unnumbered set and the first repair's are
// numbered: the kept lines remove the backups they were written for, and
// nothing of the later repair's, which no line names yet.
TEST(Nights, KeptLinesNeverTakeALaterRepairsBackups) {
  Nights n("EchoArea CHAT m/chat\n");
  write_base_files(n.inst, "m/chat", damaged_base());
  RunOutput first = n.night();
  ASSERT_EQ(first.exit_code, 1) << first.out << first.err;
  const std::string first_backup = n.inst.dir.read("m/chat.XXD");

  n.inst.dir.write("m/chat.SQD.repair", "a stopped repair's mark");
  RunOutput held = n.batch();
  EXPECT_EQ(held.exit_code, 1);
  EXPECT_TRUE(contains(held.err, "a repair of m/chat was stopped")) << held.err;
  EXPECT_EQ(n.inst.dir.read("reaper.cmd"), "del m/chat.XXD\ndel m/chat.XXI\ndel m/chat.XXL\n");

  // The stopped repair, finished by hand: damage found and repaired again.
  fs::remove(n.inst.dir / "m/chat.SQD.repair");
  squish::BaseFiles again = damaged_base();
  squish::edit_header(again, [](squish::BaseHeader& h) { h.high_msg = 11; });
  write_base_files(n.inst, "m/chat", again);
  ASSERT_EQ(n.inst.run_program(SQREPAIR_BINARY, {"-q", "m/chat"}).exit_code, 0);
  ASSERT_TRUE(n.inst.dir.read("m/chat.1.XXD") == first_backup);

  RunOutput r = n.batch();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "removed m/chat.1.XXD\nremoved m/chat.1.XXI\nremoved m/chat.1.XXL\nemptied "
            "reaper.cmd\n");
  std::string not_recorded;
  for (const char* extension : {"XXD", "XXI", "XXL"}) {
    not_recorded += "areareap-batch: reaper.cmd:" +
                    std::string(1, "123"[extension[2] == 'D'   ? 0
                                         : extension[2] == 'I' ? 1
                                                               : 2]) +
                    ": m/chat." + extension +
                    " is not a backup areareap recorded for this line (a later repair's, or put "
                    "there since); not removed\n";
  }
  EXPECT_EQ(r.err, not_recorded);
  for (const char* extension : {".XXD", ".XXI", ".XXL"}) {
    EXPECT_TRUE(n.inst.dir.exists("m/chat" + std::string(extension))) << extension;
  }
}

// A night killed with its whole job after a repair: what it printed is in
// the dated output file already, and the next night mails it, with the
// batch lines that wait for a review. A night ended by a signal the shell
// can catch leaves no temporary file.
TEST(Nights, ANightCutShortIsMailedByTheNext) {
  Nights n("EchoArea CHAT m/chat\nEchoArea LAST m/last\n");
  write_base_files(n.inst, "m/chat", damaged_base());
  write_base_files(n.inst, "m/last", sound_base());
  n.wrap_sqcheck("case \"$*\" in *m/last*) kill -KILL 0 ;; esac");
  RunOutput killed = n.night();
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(killed.out, "");
  EXPECT_TRUE(contains(n.output(), "m/chat: 5 messages kept")) << n.output();

  n.wrap_sqcheck("");
  RunOutput next = n.night();
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(next.out.rfind("The night begun ", 0), 0U) << next.out;
  EXPECT_TRUE(contains(next.out, " was cut short before it ended; what it printed")) << next.out;
  EXPECT_TRUE(contains(next.out, "m/chat: 5 messages kept")) << next.out;
  EXPECT_TRUE(contains(next.out, "The batch file " + n.inst.dir / "reaper.cmd" +
                                     " holds 3 lines written before this night,\nthe oldest on "))
      << next.out;
  EXPECT_FALSE(n.inst.dir.exists("log/areareap-night.running"));
  // Said once: the night after is silent but for the review still due.
  RunOutput third = n.night();
  EXPECT_FALSE(contains(third.out, "cut short")) << third.out;
  EXPECT_TRUE(contains(third.out, "holds 3 lines written before this night")) << third.out;

  fs::remove_all(n.inst.dir / "tmp");  // what the killed night could not take away
  fs::create_directories(n.inst.dir / "tmp");
  for (const char* signal : {"TERM", "INT", "HUP"}) {
    n.wrap_sqcheck(std::string("kill -") + signal + " 0");
    RunOutput stopped = n.night();
    EXPECT_NE(stopped.exit_code, 0) << signal;
    EXPECT_FALSE(n.temporary_files_left()) << signal;
    EXPECT_TRUE(n.inst.dir.exists("log/areareap-night.running")) << signal;
  }
}

// Two repairs before a review put the backups' lines in the batch twice:
// each file is listed and removed once. A repair stopped between its
// backups and its mark left a copy of the base under the backup names: the
// next repair takes it for its own, not for an earlier backup to keep.
TEST(Nights, EveryFileOnceAndNoCopyOfTheBaseKeptTwice) {
  Nights n("EchoArea CHAT m/chat\n");
  for (std::uint32_t high : {9U, 11U}) {
    squish::BaseFiles damaged = sound_base();
    squish::edit_header(damaged, [high](squish::BaseHeader& h) { h.high_msg = high; });
    write_base_files(n.inst, "m/chat", damaged);
    ASSERT_EQ(n.night().exit_code, 1);
  }
  ASSERT_EQ(n.inst.dir.read("reaper.cmd"),
            "del m/chat.XXD\ndel m/chat.XXI\ndel m/chat.XXL\ndel m/chat.XXD\ndel m/chat.XXI\n"
            "del m/chat.XXL\n");
  const std::string files =
      "m/chat.XXD\nm/chat.1.XXD\nm/chat.XXI\nm/chat.1.XXI\nm/chat.XXL\nm/chat.1.XXL\n";
  auto each = [&files](const std::string& prefix) {
    std::string out;
    for (std::size_t at = 0, end; (end = files.find('\n', at)) != std::string::npos; at = end + 1) {
      out += prefix + files.substr(at, end - at + 1);
    }
    return out;
  };
  RunOutput look = n.batch({"-n"});
  EXPECT_EQ(look.exit_code, 0) << look.err;
  EXPECT_EQ(look.out, each("would remove "));
  RunOutput r = n.batch();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, each("removed ") + "emptied reaper.cmd\n");

  const BaseFiles damaged = damaged_base();
  write_base_files(n.inst, "m/chat", damaged);
  for (const char* role : {"D", "I", "L"}) {
    n.inst.dir.write(std::string("m/chat.XX") + role,
                     n.inst.dir.read(std::string("m/chat.SQ") + role));
  }
  RunOutput night = n.night();
  EXPECT_EQ(night.exit_code, 1) << night.out;
  for (const char* role : {"D", "I", "L"}) {
    EXPECT_TRUE(contains(night.out, std::string("m/chat.XX") + role +
                                        ": a copy of the base as it is, left by a repair stopped "
                                        "before its mark; removed (the new backup holds the "
                                        "same)\n"))
        << role << night.out;
  }
  EXPECT_FALSE(n.inst.dir.exists("m/chat.1.XXD"));
  EXPECT_TRUE(n.inst.dir.read("m/chat.XXD") == damaged.data);
}

// Lines of a fidoconfig areareap does not follow: an include, a path with
// a [variable], a LocalArea in Squish format (damaged). Exit code, log and
// batch are those of the areas it checked; the note on standard error
// mails the night, every night, until the configuration is one it reads
// whole.
TEST(Nights, LinesNotFollowedMailEveryNight) {
  Nights n(
      "include /etc/fido/areas\n"
      "EchoArea YETI.LOCAL [FidoMailDir]/yeti -b Squish\n"
      "LocalArea PERSONAL m/personal -b Squish\n"
      "EchoArea CHAT m/chat -b Squish\n");
  write_base_files(n.inst, "m/chat", sound_base());
  write_base_files(n.inst, "m/personal", damaged_base());
  const std::string note =
      n.inst.dir / "squish.cfg" +
      ": 3 lines lead to areas areareap does not check:\n"
      "  1 include lines (the first: include /etc/fido/areas)\n"
      "  1 EchoArea paths with a [variable] and no .SQD file (the first: EchoArea YETI.LOCAL "
      "[FidoMailDir]/yeti -b Squish)\n"
      "  1 areas of another kind than EchoArea with a .SQD file (the first: LocalArea PERSONAL "
      "m/personal -b Squish)\n"
      "  give areareap a configuration it reads whole (README, \"Husky configurations\")\n";
  for (int night = 1; night <= 2; ++night) {
    RunOutput r = n.night();
    EXPECT_EQ(r.exit_code, 0) << night;
    EXPECT_TRUE(contains(r.out, "areareap ended with exit code 0")) << night << r.out;
    EXPECT_TRUE(contains(r.out, "End. Bad=0, fixed=0, result=0")) << night << r.out;
    EXPECT_TRUE(contains(r.out, note)) << night << r.out;
    EXPECT_EQ(n.inst.dir.read("reaper.cmd"), "") << night;
  }
}

// A damaged base whose data file has a long hole (a sparse file) on a
// small file system: the backups cannot be made. The mail says how much
// they need and how much is free; nothing of the base is changed or
// batched.
TEST(Nights, NoRoomForTheBackupsSaysHowMuchTheyNeed) {
  if (::getuid() != 0) {
    GTEST_SKIP() << "needs root, to mount a small file system (tmpfs) for the full disk";
  }
  Nights n("EchoArea BIG small/big\n");
  const std::string small = n.inst.dir / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "no tmpfs could be mounted here (" << std::strerror(errno)
                 << "), for the full disk";
  }
  struct Unmount {
    ~Unmount() { ::umount(path.c_str()); }
    std::string path;
  } unmount{small};
  const BaseFiles damaged = damaged_base();
  write_base_files(n.inst, "small/big", damaged);
  constexpr std::uintmax_t kSparse = std::uintmax_t{64} << 20;
  fs::resize_file(small + "/big.SQD", kSparse);
  RunOutput r = n.night();
  const std::string free_said =
      "small/big: its backups need " +
      std::to_string(kSparse + damaged.index.size() + damaged.lastread.size()) +
      " bytes (a whole copy of each of its files, holes included); "
      "small has ";
  EXPECT_EQ(r.exit_code, 3) << r.out;
  EXPECT_TRUE(contains(r.out, "sqrepair: small/big.XXD: No space left on device\n")) << r.out;
  EXPECT_TRUE(contains(r.out, free_said)) << r.out;
  EXPECT_TRUE(contains(r.out, "sqrepair: small/big: not repaired; its files are as they were"))
      << r.out;
  EXPECT_EQ(n.inst.dir.read("reaper.cmd"), "");
  EXPECT_FALSE(fs::exists(small + "/big.XXD"));
  EXPECT_EQ(fs::file_size(small + "/big.SQD"), kSparse);
}

}  // namespace
}  // namespace areareap
