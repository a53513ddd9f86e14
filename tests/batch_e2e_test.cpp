// The built areareap-batch over batch files with hostile and glob paths:
// it removes exactly the files the del lines name, and runs nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "e2e_harness.h"
#include "recorded_batch.h"
#include "squish/format/format.h"
#include "squish_bases.h"
#include "squish_on_disk.h"

namespace areareap {
namespace {

namespace fs = std::filesystem;

const char* const kHostile = "msgs/x$(touch${IFS}PWNED)`touch${IFS}PWNED2`";

TEST(AreareapBatch, RemovesExactlyTheNamedFiles) {
  Installation inst;
  for (const char* name :
       {"msgs/bad.SQB", "msgs/bad.SQD", "msgs/bad.sqi", "msgs/bad.SQL", "msgs/fixed.xxd",
        "msgs/fixed.xxi", "msgs/fixed.XXL", "msgs/fixed.xxl", "msgs/*.SQD", "msgs/good.SQD",
        "msgs/good.sqd", "msgs/good.txt", "keep/target.SQD"}) {
    inst.dir.write(name, "x");
  }
  inst.dir.write(std::string(kHostile) + ".SQD", "x");
  fs::create_directories(inst.dir / "msgs/dir.SQD");
  fs::create_symlink("../keep/target.SQD", inst.dir / "msgs/link.SQD");
  inst.dir.write("reaper.cmd", std::string() +
                                   "del msgs/bad.SQB\n"
                                   "del msgs/bad.SQD\n"
                                   "del msgs/bad.SQI\n"
                                   "del msgs/bad.SQL\n"
                                   "del msgs/fixed.XXD\n"
                                   "del msgs/fixed.XXI\n"
                                   "del msgs/fixed.XXL\n"
                                   "del " +
                                   kHostile +
                                   ".SQD\n"
                                   "del msgs/*.SQD\r\n"
                                   "del msgs/link.SQD\n"
                                   "rm -rf msgs\n"
                                   "del msgs/good.txt\n"
                                   "DEL msgs/good.SQD\n"
                                   "del  msgs/good.SQD\n"
                                   "\n"
                                   " \t\r\n"
                                   "del msgs/dir.SQD\n"
                                   "del msgs/" +
                                   std::string(5000, 'a') +
                                   ".SQD\n"
                                   "del msgs/gone.SQD");
  // areareap's records of what the lines were written for; none of the
  // directory in a data file's place, which areareap could not have judged.
  for (const std::string& area : {std::string("msgs/bad"), std::string(kHostile),
                                  std::string("msgs/*"), std::string("msgs/link")}) {
    record_base(inst.dir, "reaper.cmd", area);
  }
  record_backups(inst.dir, "reaper.cmd", "msgs/fixed");
  const std::string removed =
      "msgs/bad.SQB\nmsgs/bad.SQD\nmsgs/bad.sqi\nmsgs/bad.SQL\nmsgs/fixed.xxd\n"
      "msgs/fixed.xxi\nmsgs/fixed.XXL\nmsgs/fixed.xxl\n" +
      std::string(kHostile) + ".SQD\nmsgs/*.SQD\nmsgs/link.SQD\n";
  auto each_line = [](const std::string& prefix, const std::string& names) {
    std::string out;
    for (std::size_t at = 0, end; (end = names.find('\n', at)) != std::string::npos; at = end + 1) {
      out += prefix + names.substr(at, end - at + 1);
    }
    return out;
  };
  // What is no del line, a base that cannot be checked (a directory in its
  // data file's place) and a line that names nothing here are said and kept.
  const std::string said =
      "reaper.cmd:11: not a del line of areareap; skipped\n"
      "reaper.cmd:12: not a del line of areareap; skipped\n"
      "reaper.cmd:13: not a del line of areareap; skipped\n"
      "reaper.cmd:14: not a del line of areareap; skipped\n"
      "reaper.cmd:17: msgs/dir: reaper.cmd.bases holds no record of the files this line was "
      "written for; nothing removed, the line kept (look at the area, then remove its files by "
      "hand or the line)\n"
      "reaper.cmd:18: not a del line of areareap; skipped\n"  // past 4,096 bytes
      "reaper.cmd:19: msgs/gone: reaper.cmd.bases holds no record of the files this line was "
      "written for; nothing removed, the line kept (look at the area, then remove its files by "
      "hand or the line)\n";

  RunOutput look = inst.run_program(AREAREAP_BATCH_BINARY, {"-n", "reaper.cmd"});
  EXPECT_EQ(look.exit_code, 1);
  EXPECT_EQ(look.out, each_line("would remove ", removed));
  EXPECT_EQ(without_name("areareap-batch", look.err), said);
  EXPECT_TRUE(inst.dir.exists("msgs/bad.SQB"));

  const std::string batch = inst.dir.read("reaper.cmd");
  RunOutput r = inst.run_program(AREAREAP_BATCH_BINARY, {"reaper.cmd"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, each_line("removed ", removed));
  EXPECT_EQ(without_name("areareap-batch", r.err),
            said +
                "reaper.cmd: 7 lines kept in it for another look; the lines carried "
                "out are taken out\n");
  // The lines not carried out stay, as they were, for another look; the
  // lines carried out are gone.
  std::string kept;
  for (std::size_t line = 0, at = 0, end; at < batch.size(); at = end, ++line) {
    end = std::min(batch.find('\n', at), batch.size() - 1) + 1;
    if (line >= 10 && line != 14 && line != 15) {
      kept += batch.substr(at, end - at);
    }
  }
  EXPECT_EQ(inst.dir.read("reaper.cmd"), kept + "\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(inst.dir.path())) {
    std::string name = fs::relative(entry.path(), inst.dir.path()).string();
    if (name.rfind("bin", 0) != 0) {
      left.push_back(name);
    }
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"keep", "keep/target.SQD", "msgs", "msgs/dir.SQD",
                                            "msgs/good.SQD", "msgs/good.sqd", "msgs/good.txt",
                                            "reaper.cmd", "reaper.cmd.bases"}));
}

// The whole loop: areareap names a base with a hostile path for deletion,
// areareap-batch removes it, and nothing in the path ever runs; once every
// line is carried out the batch is emptied, and the next night's lines
// (appended) are all it holds.
TEST(AreareapBatch, CarriesOutWhatAreareapWrote) {
  Installation inst;
  inst.add_area(kHostile, 1, 1);
  inst.add_area("msgs/glob/*", 1, 0);
  inst.add_area("msgs/glob/sound");
  inst.dir.write(std::string(kHostile) + ".sqi", "x");
  inst.dir.write("msgs/glob/*.xxd", "x");
  inst.dir.write("msgs/glob/sound.XXD", "x");
  inst.write_config(std::string("EchoArea HOSTILE ") + kHostile +
                    "\nEchoArea GLOB msgs/glob/*\nEchoArea SOUND msgs/glob/sound\n");
  RunOutput reap = inst.run({"-f", "fix"});
  ASSERT_EQ(reap.exit_code, 2) << reap.err;
  RunOutput r = inst.run_program(AREAREAP_BATCH_BINARY, {"reaper.cmd"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string("removed ") + kHostile + ".SQD\nremoved " + kHostile +
                       ".sqi\nremoved msgs/glob/*.xxd\nemptied reaper.cmd\n");
  EXPECT_EQ(inst.dir.read("reaper.cmd"), "");
  EXPECT_FALSE(inst.dir.exists("PWNED") || inst.dir.exists("PWNED2"));
  EXPECT_TRUE(inst.dir.exists("msgs/glob/sound.SQD"));
  EXPECT_TRUE(inst.dir.exists("msgs/glob/sound.XXD"));
  EXPECT_TRUE(inst.dir.exists("msgs/glob/*.SQD"));  // repaired: only its backups go
}

squish::BaseFiles damaged_base() {
  squish::BaseFiles files = squish::write_base(squish::BaseKind::kFiveMessages).files({2, 5});
  squish::edit_header(files, [](squish::BaseHeader& h) { h.high_msg = 9; });
  return files;
}

std::string base_lines(const std::string& path) {
  std::string lines;
  for (const char* extension : {".SQB", ".SQD", ".SQI", ".SQL"}) {
    lines += "del " + path + extension + "\n";
  }
  return lines;
}

// A base is removed only when it does not check sound now, and the lines
// are taken from the directory areareap ran in: run from anywhere else,
// every line says that it names nothing there, and stays.
TEST(AreareapBatch, JudgesTheBasesAndTheDirectoryAsTheyAreNow) {
  Installation inst;
  const squish::BaseFiles sound = squish::write_base(squish::BaseKind::kFiveMessages).files({2, 5});
  write_base_files(inst, "m/sound", sound);  // repaired or made anew since the night
  write_base_files(inst, "m/broken", damaged_base());
  const std::string batch = base_lines("m/sound") + base_lines("m/broken");
  inst.dir.write("reaper.cmd", batch);
  record_base(inst.dir, "reaper.cmd", "m/sound");
  record_base(inst.dir, "reaper.cmd", "m/broken");

  Installation elsewhere;
  const std::string batch_file = inst.dir / "reaper.cmd";
  RunOutput lost = elsewhere.run_program(AREAREAP_BATCH_BINARY, {batch_file});
  EXPECT_EQ(lost.exit_code, 1);
  EXPECT_EQ(lost.out, "");
  std::string nothing_here;
  for (int line = 1; line <= 8; ++line) {
    const char* const names[] = {"m/sound.SQB",  "m/sound.SQD",  "m/sound.SQI",  "m/sound.SQL",
                                 "m/broken.SQB", "m/broken.SQD", "m/broken.SQI", "m/broken.SQL"};
    nothing_here += batch_file + ":" + std::to_string(line) + ": neither " + names[line - 1] +
                    " nor any other file of its area is here, and no earlier line removed one; "
                    "the line kept (run areareap-batch from the directory areareap ran in, or "
                    "give -C DIR)\n";
  }
  EXPECT_EQ(without_name("areareap-batch", lost.err),
            nothing_here + batch_file +
                ": 8 lines kept in it for another look; the lines carried out are "
                "taken out\n");
  EXPECT_EQ(inst.dir.read("reaper.cmd"), batch);

  RunOutput r = elsewhere.run_program(AREAREAP_BATCH_BINARY, {"-C", inst.dir.path(), "reaper.cmd"});
  const std::string in = inst.dir.path() + "/";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "removed " + in + "m/broken.SQD\nremoved " + in + "m/broken.SQI\nremoved " + in +
                       "m/broken.SQL\nemptied " + batch_file + "\n");
  // A sound base is no reason to delete anything later: its lines go.
  std::string sound_said;
  for (int line = 1; line <= 4; ++line) {
    sound_said += batch_file + ":" + std::to_string(line) + ": " + in +
                  "m/sound checks sound now (repaired or put back since); nothing removed, the "
                  "line dropped: a sound base is no reason to remove it later\n";
  }
  EXPECT_EQ(without_name("areareap-batch", r.err), sound_said);
  EXPECT_EQ(inst.dir.read("reaper.cmd"), "");
  EXPECT_EQ(inst.dir.read("reaper.cmd.bases"), "");
  EXPECT_TRUE(inst.dir.read("m/sound.SQD") == sound.data);
  EXPECT_FALSE(inst.dir.exists("m/broken.SQD"));
}

// An area repaired on two nights before the batch is carried out has two
// sets of backups, the earlier one numbered; the batch names the first set
// twice, and both sets go, once.
TEST(AreareapBatch, RemovesTheBackupsOfEveryRepair) {
  Installation inst;
  inst.write_config("EchoArea CHAT m/chat\n");
  const std::vector<std::string> night = {"-i", std::string(SQCHECK_BINARY) + " -q",
                                          "-f", std::string(SQREPAIR_BINARY) + " -q",
                                          "-b", "+reaper.cmd"};
  for (int i = 0; i < 2; ++i) {
    write_base_files(inst, "m/chat", damaged_base());
    ASSERT_EQ(inst.run(night).exit_code, 1);
  }
  ASSERT_TRUE(inst.dir.exists("m/chat.1.XXD"));
  RunOutput r = inst.run_program(AREAREAP_BATCH_BINARY, {"reaper.cmd"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "removed m/chat.XXD\nremoved m/chat.1.XXD\nremoved m/chat.XXI\nremoved "
            "m/chat.1.XXI\nremoved m/chat.XXL\nremoved m/chat.1.XXL\nemptied reaper.cmd\n");
  EXPECT_EQ(inst.dir.read("reaper.cmd"), "");
  EXPECT_EQ(inst.run_program(SQCHECK_BINARY, {"-q", "m/chat"}).exit_code, 0);
}

// areareap appends night after night while areareap-batch carries the batch
// out again and again: every line is carried out exactly once (a line lost
// leaves its backups behind, one carried out twice names nothing and is
// said), and what is left at the end is carried out by the last run.
TEST(AreareapBatch, EveryLineOnceWhileAreareapAppends) {
  Installation inst;
  Installation elsewhere;  // areareap-batch runs from there, with -C
  inst.dir.write("reaper.cmd", "");
  // A count of nights, not a time: a loaded machine runs fewer a second.
  constexpr int kAreas = 150;
  std::atomic<bool> done{false};
  std::thread nights([&] {
    for (int area = 1; area <= kAreas; ++area) {
      std::string path = "m/r" + std::to_string(area);
      inst.add_area(path, 1, 0);
      for (const char* extension : {".XXD", ".XXI", ".XXL"}) {
        inst.dir.write(path + extension, "x");
      }
      inst.write_config("EchoArea R m/nothing\nEchoArea R " + path + "\n");
      if (inst.run({"-f", "fix", "-b", "+reaper.cmd"}).exit_code != 1) {
        ADD_FAILURE() << "areareap failed for " << path;
      }
    }
    done = true;
  });
  std::string out;
  for (bool last = false; !last;) {
    last = done;  // one run more once the nights are over
    RunOutput r =
        elsewhere.run_program(AREAREAP_BATCH_BINARY, {"-C", inst.dir.path(), "reaper.cmd"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    out += r.out;
  }
  nights.join();
  EXPECT_EQ(inst.dir.read("reaper.cmd"), "");
  const int areas = kAreas;
  for (int i = 1; i <= areas; ++i) {
    for (const char* extension : {".XXD", ".XXI", ".XXL"}) {
      std::string name = inst.dir.path() + "/m/r" + std::to_string(i) + extension;
      EXPECT_FALSE(inst.dir.exists("m/r" + std::to_string(i) + extension)) << name;
      std::string said = "removed " + name + "\n";
      std::size_t first = out.find(said);
      EXPECT_TRUE(first != std::string::npos && out.find(said, first + 1) == std::string::npos)
          << name;
    }
  }
}

// A FIFO in the batch file's place would hold areareap-batch up on its
// first read: refused at once, with and without -n.
TEST(AreareapBatch, FifoAsTheBatchFileIsRefused) {
  Installation inst;
  ASSERT_EQ(::mkfifo((inst.dir / "reaper.cmd").c_str(), 0600), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"reaper.cmd"}, std::vector<std::string>{"-n", "reaper.cmd"}}) {
    RunOutput r = inst.run_program(AREAREAP_BATCH_BINARY, args, within_seconds(20));
    EXPECT_EQ(r.exit_code, 2) << args.size();
    EXPECT_EQ(without_name("areareap-batch", r.err), "reaper.cmd: not a regular file\n")
        << args.size();
  }
}

TEST(AreareapBatch, CommandLine) {
  Installation inst;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    bool usage_out;
    std::string err;
  };
  const Case cases[] = {
      {{"-h"}, 0, true, ""},
      {{"--help"}, 0, true, ""},
      {{}, 2, false, "areareap-batch: no batch file given\n"},
      {{"-x", "reaper.cmd"}, 2, false, "areareap-batch: unknown option -x\n"},
      // The other tools' options are not this one's.
      {{"-q", "reaper.cmd"}, 2, false, "areareap-batch: unknown option -q\n"},
      {{"-w", "5", "reaper.cmd"}, 2, false, "areareap-batch: unknown option -w\n"},
      {{"a", "b"}, 2, false, "areareap-batch: one batch file at a time, not a and b\n"},
      {{"reaper.cmd", "-C"}, 2, false, "areareap-batch: -C wants a directory\n"},
      {{"-C", "", "reaper.cmd"}, 2, false, "areareap-batch: -C wants a directory\n"},
      {{"-Cmissing", "--", "-n"}, 2, false, "missing/-n: No such file or directory\n"},
      {{"missing.cmd"}, 2, false, "missing.cmd: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    RunOutput r = inst.run_program(AREAREAP_BATCH_BINARY, c.args);
    std::string trace = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exit_code, c.exit_code) << trace;
    EXPECT_EQ(r.out.rfind("usage: areareap-batch [-n] [-C DIR] BATCHFILE\n", 0) == 0, c.usage_out)
        << trace;
    if (c.exit_code == 2 && c.err.rfind("areareap-batch: ", 0) == 0) {
      EXPECT_EQ(r.err.rfind(c.err + "usage: areareap-batch [-n] [-C DIR] BATCHFILE\n", 0), 0U)
          << trace;
    } else {
      EXPECT_EQ(without_name("areareap-batch", r.err), c.err) << trace;
    }
  }
  EXPECT_EQ(inst.run_program(AREAREAP_BATCH_BINARY, {"-V"}).out, "areareap-batch 0.1\n");
}

// While a repair of an area was stopped (its mark is there, readable or
// not) its backups may be the only copy of the originals, and while another
// program holds the base's lock a repair may be making them: nothing of such
// an area is removed, its lines are kept and the reason said.
TEST(AreareapBatch, NeverTakesWhatAStoppedOrRunningRepairHolds) {
  Installation inst;
  squish::BaseFiles damaged = squish::write_base(squish::BaseKind::kFiveMessages).files({2, 5});
  squish::edit_header(damaged, [](squish::BaseHeader& h) { h.high_msg = 9; });
  std::string batch;
  for (const char* area : {"m/stopped", "m/held", "m/free"}) {
    write_base_files(inst, area, damaged);
    for (const char* ext : {".XXD", ".XXI", ".XXL", ".1.XXD"}) {
      inst.dir.write(area + std::string(ext), "a backup");
    }
    for (const char* ext : {".SQB", ".SQD", ".SQI", ".SQL", ".XXD", ".XXI", ".XXL"}) {
      batch += "del " + std::string(area) + ext + "\n";
    }
  }
  inst.dir.write("m/stopped.sqd.repair", "a mark, unreadable", 0);
  inst.dir.write("reaper.cmd", batch);
  for (const std::string area : {"m/stopped", "m/held", "m/free"}) {
    record_base(inst.dir, "reaper.cmd", area);
    record_files(inst.dir, "reaper.cmd", RecordKind::kBackup, area,
                 {area + ".XXD", area + ".XXI", area + ".XXL", area + ".1.XXD"});
  }
  int held = ::open((inst.dir / "m/held.SQD").c_str(), O_RDWR);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  ASSERT_EQ(::fcntl(held, F_SETLK, &lock), 0);

  RunOutput r = inst.run_program(AREAREAP_BATCH_BINARY, {"reaper.cmd"});
  ::close(held);
  EXPECT_EQ(r.exit_code, 1);
  std::string said;
  for (int line = 1; line <= 7; ++line) {
    said += "reaper.cmd:" + std::to_string(line) +
            ": a repair of m/stopped was stopped and its mark m/stopped.sqd.repair is there: the "
            "backups may be the only copy of the originals; nothing of it removed, the line kept "
            "(run sqrepair on the area first)\n";
  }
  said += "m/held.SQD: in use by another program\n";
  for (int line = 8; line <= 11; ++line) {
    said += "reaper.cmd:" + std::to_string(line) +
            ": m/held could not be checked now; not removed, the line kept\n";
  }
  for (int line = 12; line <= 14; ++line) {
    said += "reaper.cmd:" + std::to_string(line) +
            ": m/held may be held by a repair or a writer now; its backups are not removed, the "
            "line kept\n";
  }
  said += "reaper.cmd: 14 lines kept in it for another look; the lines carried out are taken out\n";
  EXPECT_EQ(without_name("areareap-batch", r.err), said);
  EXPECT_EQ(inst.dir.read("reaper.cmd"), batch.substr(0, batch.find("del m/free")));
  for (const char* area : {"m/stopped", "m/held"}) {
    for (const char* ext : {".SQD", ".SQI", ".SQL", ".XXD", ".XXI", ".XXL", ".1.XXD"}) {
      EXPECT_TRUE(inst.dir.exists(area + std::string(ext))) << area << ext;
    }
  }
  for (const char* ext : {".SQD", ".SQI", ".SQL", ".XXD", ".XXI", ".XXL", ".1.XXD"}) {
    EXPECT_FALSE(inst.dir.exists(std::string("m/free") + ext)) << ext;
  }
}

}  // namespace
}  // namespace areareap
