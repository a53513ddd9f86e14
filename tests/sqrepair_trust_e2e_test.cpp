// The built sqrepair where other users can write: what it finds under the
// names of its journal, or among the base's files, that it cannot have made
// is never read or followed. Cases that need a second user run as root and
// are skipped, with the reason, otherwise.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "e2e_harness.h"
#include "sqrepair/file_copies.h"
#include "squish_bases.h"
#include "squish_on_disk.h"

namespace areareap {
namespace {

namespace fs = std::filesystem;
using squish::BaseFiles;
using squish::BaseKind;

constexpr uid_t kNobody = 65534;

BaseFiles damaged_base() {
  BaseFiles files = squish::write_base(BaseKind::kWithDeletions).files({1, 5});
  squish::edit_header(files, [](squish::BaseHeader& h) { h.high_msg = 9; });
  return files;
}

bool sound(const Installation& inst, const std::string& area) {
  std::string data = inst.dir.read(area + ".SQD");
  std::string index = inst.dir.read(area + ".SQI");
  MemoryFile d(data);
  MemoryFile i(index);
  return squish::check_base({&d, &i, nullptr}, 0).sound();
}

// The mark line of one original kept, as a run writes it: the backup's name
// in its directory, what it holds, and the identity of the base's file.
std::string mark_line(const Installation& inst, const std::string& role, const std::string& backup,
                      const std::string& base) {
  std::string text = inst.dir.read(backup);
  MemoryFile file(text);
  sqrepair::Contents held;
  EXPECT_EQ(sqrepair::contents_of(file, held), 0);
  std::string escaped;
  for (char c : backup.substr(backup.rfind('/') + 1)) {
    escaped += c == '\t' ? std::string("\\t") : c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  struct stat st = {};
  EXPECT_EQ(::stat((inst.dir / base).c_str(), &st), 0) << base;
  char numbers[128];
  std::snprintf(
      numbers, sizeof(numbers), "\t%llu\t%016llx\t%llu\t%llu\n",
      static_cast<unsigned long long>(held.size), static_cast<unsigned long long>(held.hash),
      static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
  return role + "\t" + escaped + numbers;
}

// The mark of a repair as its run writes it, for the backups now there.
std::string mark_of(const Installation& inst, const std::string& area) {
  std::string mark = "sqrepair repair mark 2\n";
  const char* roles[] = {"data", "index", "lastread"};
  const char* backups[] = {".XXD", ".XXI", ".XXL"};
  const char* mains[] = {".SQD", ".SQI", ".SQL"};
  for (int role = 0; role < 3; ++role) {
    mark += mark_line(inst, roles[role], area + backups[role], area + mains[role]);
  }
  return mark;
}

// A repair of m/chat stopped half-way through writing its data file, as the
// next run finds it; what the uninterrupted repair writes is `repaired`.
void stop_repair_half_way(const Installation& inst, const std::string& area,
                          std::string& repaired) {
  BaseFiles damaged = damaged_base();
  write_base_files(inst, area, damaged);
  RunOutput first = inst.run_program(SQREPAIR_BINARY, {"-q", area});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  repaired = inst.dir.read(area + ".SQD");
  // Half of the new data file written over the original, the rest the
  // original's; index and lastread not yet touched.
  std::size_t half = repaired.size() / 2;
  inst.dir.write(area + ".SQD", repaired.substr(0, half) + damaged.data.substr(half));
  inst.dir.write(area + ".SQI", damaged.index);
  inst.dir.write(area + ".SQL", damaged.lastread);
  inst.dir.write(area + ".SQD.repair", mark_of(inst, area));
}

// Starts another user, nobody, who, after `prepare` (as that user; false
// ends it), exchanges the names `a` and `b` again and again (RENAME_EXCHANGE)
// until stop_swapping(). -1 when it could not be started.
pid_t swap_as_nobody(const std::string& a, const std::string& b,
                     const std::function<bool()>& prepare = {}) {
  pid_t swapper = ::fork();
  if (swapper == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || (prepare && !prepare())) {
      ::_exit(1);
    }
    for (;;) {
      (void)::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
  }
  return swapper;
}

void stop_swapping(pid_t swapper) {
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
}

// Another user's link to a file only root may write: refused, the file it
// leads to left as it was.
TEST(SqrepairTrust, AnotherUsersSymbolicLinkIsNotFollowed) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to plant a link owned by another user";
  }
  Installation inst;
  inst.dir.write("secret", "root's own, no message base\n");
  ::chmod((inst.dir / "secret").c_str(), 0600);
  fs::create_directories(inst.dir / "m");
  fs::create_symlink("../secret", inst.dir / "m/chat.SQD");
  ASSERT_EQ(::lchown((inst.dir / "m/chat.SQD").c_str(), kNobody, kNobody), 0);
  RunOutput r = inst.run_program(SQREPAIR_BINARY, {"m/chat"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(without_name("sqrepair", r.err),
            "m/chat.SQD is a symbolic link owned by nobody; not followed\n"
            "m/chat: not repaired; its files are as they were\n");
  EXPECT_EQ(inst.dir.read("secret"), "root's own, no message base\n");
  EXPECT_FALSE(inst.dir.exists("m/chat.XXD"));
}

// Another user who may write the message directory swaps the index's name
// between a file of its own and a link to a file only root may write, over
// and over, while root repairs the base again and again: the file behind
// the link is never written, whatever the timing.
TEST(SqrepairTrust, SwappedLinkNeverWins) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, and another user to swap the names";
  }
  Installation inst;
  const std::string secret = "root's own, no message base\n";
  inst.dir.write("secret", secret);
  ::chmod((inst.dir / "secret").c_str(), 0600);
  const BaseFiles damaged = damaged_base();
  inst.dir.write("m/chat.sqd", damaged.data);
  ::chmod((inst.dir / "m").c_str(), 0777);
  const std::string index = inst.dir / "m/chat.sqi";
  const std::string swap = inst.dir / "m/swap";
  pid_t swapper = swap_as_nobody(index, swap, [&] {
    int fd = ::open(index.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    bool made = fd >= 0 && ::write(fd, damaged.index.data(), damaged.index.size()) >= 0 &&
                ::symlink("../secret", swap.c_str()) == 0;
    ::close(fd);
    return made;
  });
  ASSERT_GE(swapper, 0);
  // A count of runs, not a time: a loaded machine (the sanitizers) runs
  // fewer in a second. Without the protection the link won within 4.
  constexpr int kRuns = 50;
  for (int runs = 0; runs < kRuns; ++runs) {
    inst.dir.write("m/chat.sqd", damaged.data);
    for (const auto& entry : fs::directory_iterator(inst.dir / "m")) {
      std::string name = entry.path().filename().string();
      if (name != "chat.sqd" && name != "chat.sqi" && name != "swap") {
        fs::remove(entry.path());
      }
    }
    RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-q", "-w", "0", "m/chat"});
    if (inst.dir.read("secret") != secret) {
      ADD_FAILURE() << "the file behind the link was written in run " << runs << ": " << r.err;
      break;
    }
  }
  stop_swapping(swapper);
  EXPECT_EQ(inst.dir.read("secret"), secret);
}

// Another user who may write the directory (not sticky) but none of its
// files swaps, again and again, each name the repair makes and reads or
// removes later (the backups of the data and lastread files, the mark, the index it creates for
// a base without one) with a file only root may read. The repair reads and
// removes only the files it holds: root's file is never copied into the
// world-readable base, nor removed, and what the repair writes is sound.
TEST(SqrepairTrust, SwappedBackupMarkOrIndexIsNeverTaken) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, and another user to swap the names";
  }
  Installation inst;
  const std::string secret = "root's own, no message base\n";
  const BaseFiles damaged = damaged_base();
  fs::create_directories(inst.dir / "m");
  ::chmod((inst.dir / "m").c_str(), 0777);
  const char* swapped[] = {"m/chat.XXD", "m/chat.XXL", "m/chat.SQD.repair", "m/chat.SQI"};
  constexpr int kNames = 4;
  // A count of runs, not a time: a loaded machine (the sanitizers) runs
  // fewer in a second.
  constexpr int kRuns = 60;
  for (int runs = 0; runs < kRuns; ++runs) {
    for (const auto& entry : fs::directory_iterator(inst.dir / "m")) {
      fs::remove(entry.path());
    }
    inst.dir.write("m/swap", secret);
    ::chmod((inst.dir / "m/swap").c_str(), 0600);
    inst.dir.write("m/chat.SQD", damaged.data);
    inst.dir.write("m/chat.SQL", damaged.lastread);
    const std::string name = inst.dir / swapped[runs % kNames];
    const std::string swap = inst.dir / "m/swap";
    pid_t swapper = swap_as_nobody(name, swap);
    ASSERT_GE(swapper, 0);
    RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-q", "-w", "0", "m/chat"});
    stop_swapping(swapper);
    std::string trace =
        "run " + std::to_string(runs) + ", " + swapped[runs % kNames] + ": " + r.err;
    std::string base = inst.dir.read("m/chat.SQD");
    ASSERT_EQ(base.find(secret), std::string::npos) << trace;
    int secrets = 0;
    for (const auto& entry : fs::directory_iterator(inst.dir / "m")) {
      secrets += inst.dir.read(entry.path().string()) == secret ? 1 : 0;
    }
    ASSERT_EQ(secrets, 1) << trace;
    if (r.exit_code == 0) {
      // The swapper may have been stopped with the names exchanged.
      std::string index = inst.dir.read("m/chat.SQI");
      if (index == secret) {
        index = inst.dir.read("m/swap");
      }
      MemoryFile d(base);
      MemoryFile i(index);
      ASSERT_TRUE(squish::check_base({&d, &i, nullptr}, 0).sound()) << trace;
    } else {
      ASSERT_EQ(r.exit_code, 2) << trace;
    }
  }
}

// In a directory whose new files take its group, a backup takes the
// original's group and mode: the directory's group cannot read it.
TEST(SqrepairTrust, BackupsTakeTheOriginalsGroupNotTheDirectorys) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give the directory another group";
  }
  Installation inst;
  write_base_files(inst, "m/chat", damaged_base());
  ASSERT_EQ(::chown((inst.dir / "m").c_str(), 0, kNobody), 0);
  ::chmod((inst.dir / "m").c_str(), 02775);
  for (const char* ext : {".SQD", ".SQI", ".SQL"}) {
    std::string name = inst.dir / (std::string("m/chat") + ext);
    ASSERT_EQ(::chown(name.c_str(), 0, 0), 0);
    ::chmod(name.c_str(), 0640);
  }
  RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-q", "m/chat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const char* ext : {".XXD", ".XXI", ".XXL"}) {
    struct stat st;
    ASSERT_EQ(::stat((inst.dir / (std::string("m/chat") + ext)).c_str(), &st), 0) << ext;
    EXPECT_EQ(st.st_gid, 0U) << ext;
    EXPECT_EQ(st.st_mode & 07777, 0640U) << ext;
  }
}

// A mark and a backup that another user planted, the backup's length and
// hash as the mark states them: never acted on, and the damaged base left
// exactly as it is, with what was found and what to do.
TEST(SqrepairTrust, ForgedMarkIsIgnored) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to plant files owned by another user";
  }
  Installation inst;
  BaseFiles damaged = damaged_base();
  write_base_files(inst, "m/chat", damaged);
  BaseFiles planted = squish::write_base(BaseKind::kOneMessage).files();
  inst.dir.write("m/chat.XXD", planted.data);
  MemoryFile planted_file(planted.data);
  sqrepair::Contents held;
  ASSERT_EQ(sqrepair::contents_of(planted_file, held), 0);
  const std::string mark =
      "sqrepair repair mark 2\n" + mark_line(inst, "data", "m/chat.XXD", "m/chat.SQD");
  inst.dir.write("m/chat.SQD.repair", mark);
  for (const char* name : {"m/chat.XXD", "m/chat.SQD.repair"}) {
    ASSERT_EQ(::chown((inst.dir / name).c_str(), kNobody, kNobody), 0);
  }
  RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-q", "m/chat"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(without_name("sqrepair", r.err),
            "m/chat.SQD.repair: a repair of this base was stopped, and this run cannot tell how "
            "far it got (the mark is owned by nobody, whom this run does not trust: if nobody ran "
            "that repair, run sqrepair as that user to finish it); nothing changed\n"
            "m/chat: the originals the stopped repair kept are in m/chat.XXD, m/chat.XXI, "
            "m/chat.XXL; copy them back over the base's files (with the tosser stopped) and "
            "remove m/chat.SQD.repair, or remove m/chat.SQD.repair alone to have the base "
            "repaired as it is now\n");
  EXPECT_TRUE(inst.dir.read("m/chat.SQD") == damaged.data);
  EXPECT_TRUE(inst.dir.read("m/chat.XXD") == planted.data);
  EXPECT_EQ(inst.dir.read("m/chat.SQD.repair"), mark);
}

// A backup that a mark names but that is a FIFO, or a link to an endless
// device, is never opened for reading: the run neither hangs nor trusts it.
TEST(SqrepairTrust, BackupThatIsNoPlainFileIsNeverRead) {
  for (const char* kind : {"fifo", "link to /dev/zero"}) {
    Installation inst;
    write_base_files(inst, "m/chat", damaged_base());
    struct stat st = {};
    ASSERT_EQ(::stat((inst.dir / "m/chat.SQD").c_str(), &st), 0);
    inst.dir.write("m/chat.SQD.repair",
                   "sqrepair repair mark 2\ndata\tchat.XXD\t5\t0123456789abcdef\t" +
                       std::to_string(st.st_dev) + "\t" + std::to_string(st.st_ino) + "\n");
    std::string backup = inst.dir / "m/chat.XXD";
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(backup.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", backup);
    }
    RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-q", "m/chat"}, within_seconds(20));
    EXPECT_EQ(r.exit_code, 2) << kind << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              std::string("sqrepair: m/chat.XXD: ") +
                  (std::string(kind) == "fifo" ? "not a plain file" : "a symbolic link") +
                  "; not sqrepair's own, so ignored and not read\n")
        << kind;
    EXPECT_NE(r.err.find("cannot tell how far it got (its backups do not hold what it says)"),
              std::string::npos)
        << kind << r.err;
    EXPECT_FALSE(sound(inst, "m/chat")) << kind;
  }
}

// A run stopped after it wrote the repair, then new mail and new damage.
// Stopped once the repair was proven (the mark says so): the mark goes, the
// base is repaired as it is, and the new message stays. Stopped before (a
// base no stopped repair could have left): nothing is merged on a guess,
// the base is left exactly as it is.
TEST(SqrepairTrust, StoppedRepairThenNewMailThenNewDamage) {
  for (bool proven : {true, false}) {
    Installation inst;
    write_base_files(inst, "m/chat", damaged_base());
    ASSERT_EQ(inst.run_program(SQREPAIR_BINARY, {"-q", "m/chat"}).exit_code, 0);
    inst.dir.write("m/chat.SQD.repair", mark_of(inst, "m/chat") + (proven ? "proven\n" : ""));
    squish::BaseWriter tosser(inst.dir.read("m/chat.SQD"), inst.dir.read("m/chat.SQI"));
    tosser.add(squish::make_message("Tosser", "All", "New mail", "Arrived later.\r"));
    BaseFiles now = tosser.files();
    now.data.resize(now.data.size() - 3);
    inst.dir.write("m/chat.SQD", now.data);
    inst.dir.write("m/chat.SQI", now.index);
    RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-q", "m/chat"});
    if (!proven) {
      EXPECT_EQ(r.exit_code, 2) << r.err;
      EXPECT_NE(r.err.find("(the base's files are neither the originals, the repaired base, nor "
                           "part of the way between: written to since, new mail perhaps)"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(inst.dir.read("m/chat.SQD") == now.data);
      EXPECT_TRUE(inst.dir.exists("m/chat.SQD.repair"));
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_name("sqrepair", r.err),
              "m/chat.SQD.repair: the mark of a repair that was finished; removed, and the base "
              "taken as it is\n");
    std::string data = inst.dir.read("m/chat.SQD");
    std::string index = inst.dir.read("m/chat.SQI");
    MemoryFile d(data);
    MemoryFile i(index);
    squish::CheckReport report = squish::check_base({&d, &i, nullptr}, 0);
    EXPECT_TRUE(report.sound());
    EXPECT_EQ(report.messages, 5U);
    EXPECT_NE(data.find("Arrived lat"), std::string::npos);  // what the damage left of it
    EXPECT_FALSE(inst.dir.exists("m/chat.SQD.repair"));
  }
}

// A repair stopped half-way, then a tosser appends to the half-written
// base: the next run makes the repair again from the backups and keeps the
// new message too, under a mark of its own; the files as found are kept.
TEST(SqrepairTrust, StoppedRepairThenNewMailKeepsBoth) {
  Installation inst;
  std::string repaired;
  stop_repair_half_way(inst, "m/chat", repaired);
  squish::BaseWriter tosser(inst.dir.read("m/chat.SQD"), inst.dir.read("m/chat.SQI"));
  tosser.add(squish::make_message("Tosser", "All", "New mail", "Arrived later.\r"));
  BaseFiles tossed = tosser.files();
  // Given a UMSGID the repair's base holds already (as a tosser that went by
  // the original header would): the new message gets a fresh one, said.
  squish::edit_message(tossed, tosser.header().last_frame,
                       [](squish::MessageHeader& m) { m.umsgid = 1; });
  inst.dir.write("m/chat.SQD", tossed.data);
  inst.dir.write("m/chat.SQI", tossed.index);
  // -n tells it, and changes nothing.
  RunOutput look = inst.run_program(SQREPAIR_BINARY, {"-n", "m/chat"});
  EXPECT_EQ(look.exit_code, 2) << look.err;
  EXPECT_NE(look.out.find("m/chat: 1 messages written to the base since its repair stopped "
                          "would be kept too\n"),
            std::string::npos)
      << look.out;
  EXPECT_NE(look.out.find("m/chat: a repair would keep 5 messages, drop 0, shorten 0, renumber 1"),
            std::string::npos)
      << look.out;
  EXPECT_TRUE(inst.dir.read("m/chat.SQD") == tossed.data);
  EXPECT_FALSE(inst.dir.exists("m/chat.1.XXD"));
  RunOutput r = inst.run_program(SQREPAIR_BINARY, {"m/chat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("m/chat: 1 messages written to the base since its repair stopped are "
                       "kept too\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("m/chat: 5 messages kept, 0 dropped, 0 shortened, 1 renumbered"),
            std::string::npos)
      << r.out;
  std::string data = inst.dir.read("m/chat.SQD");
  std::string index = inst.dir.read("m/chat.SQI");
  MemoryFile d(data);
  MemoryFile i(index);
  squish::CheckReport report = squish::check_base({&d, &i, nullptr}, 0);
  EXPECT_TRUE(report.sound());
  EXPECT_EQ(report.messages, 5U);
  EXPECT_NE(data.find("Arrived later.\r"), std::string::npos);
  // Every message the uninterrupted repair keeps is there, where it puts it,
  // byte for byte (only the last one's link to the new one differs).
  for (std::size_t at = squish::kBaseHeaderSize; at < repaired.size();) {
    squish::FrameHeader frame = squish::decode_frame_header(squish::bytes(repaired, at));
    std::size_t body = at + squish::kFrameHeaderSize;
    EXPECT_EQ(data.compare(body, frame.msg_length, repaired, body, frame.msg_length), 0) << at;
    at = body + frame.frame_length;
  }
  EXPECT_TRUE(inst.dir.read("m/chat.1.XXD") == tossed.data);
  EXPECT_FALSE(inst.dir.exists("m/chat.SQD.repair"));
  EXPECT_EQ(inst.run_program(SQCHECK_BINARY, {"m/chat"}).exit_code, 0);
}

// A repair stopped half-way is finished by the next run however the area is
// spelled, after a hard-link snapshot of the directory, and when the base's
// owner ran it and root runs next; run by another user than the one that
// made the mark (root's mark, the base's owner next), nothing changes.
TEST(SqrepairTrust, StoppedRepairIsFinishedByItsOwnMarkWhateverTheSpelling) {
  struct Case {
    const char* name;
    std::function<std::string(const Installation&)> spelled;  // the area as given
    std::function<void(Installation&)> between;               // what happens between the runs
    bool needs_root;
    bool finished;
  };
  auto chown_all = [](Installation& inst, uid_t user) {
    for (const char* ext : {".SQD", ".SQI", ".SQL", ".XXD", ".XXI", ".XXL", ".SQD.repair"}) {
      ASSERT_EQ(::chown((inst.dir / (std::string("m/chat") + ext)).c_str(), user, user), 0);
    }
  };
  const Case cases[] = {
      {"the same spelling", [](const Installation&) { return std::string("m/chat"); },
       [](Installation&) {}, false, true},
      {"./m/chat", [](const Installation&) { return std::string("./m/chat"); },
       [](Installation&) {}, false, true},
      {"an absolute path", [](const Installation& inst) { return inst.dir / "m/chat"; },
       [](Installation&) {}, false, true},
      {"after cp -al of the directory", [](const Installation&) { return std::string("m/chat"); },
       [](Installation& inst) {
         ASSERT_EQ(
             std::system(
                 ("cp -al '" + (inst.dir / "m") + "' '" + (inst.dir / "snapshot") + "'").c_str()),
             0);
       },
       false, true},
      {"the base's owner's mark, root next",
       [](const Installation&) { return std::string("m/chat"); },
       [&](Installation& inst) { chown_all(inst, kNobody); }, true, true},
      {"root's mark, the base's owner next",
       [](const Installation&) { return std::string("m/chat"); },
       [&](Installation& inst) {
         chown_all(inst, kNobody);
         ASSERT_EQ(::chown((inst.dir / "m/chat.SQD.repair").c_str(), 0, 0), 0);
         ::chmod((inst.dir / "m/chat.SQD.repair").c_str(), 0644);
         ::chmod(inst.dir.path().c_str(), 0755);
         ::chmod((inst.dir / "m").c_str(), 0777);
         inst.unprivileged = true;
       },
       true, false},
  };
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << c.name << ": needs root, for files of another user\n";
      continue;
    }
    Installation inst;
    std::string repaired;
    stop_repair_half_way(inst, "m/chat", repaired);
    c.between(inst);
    const std::string stopped = inst.dir.read("m/chat.SQD");
    RunOutput r = inst.run_program(SQREPAIR_BINARY, {c.spelled(inst)});
    if (!c.finished) {
      EXPECT_EQ(r.exit_code, 2) << c.name << r.err;
      EXPECT_NE(r.err.find("run sqrepair as that user to finish it"), std::string::npos)
          << c.name << r.err;
      EXPECT_TRUE(inst.dir.read("m/chat.SQD") == stopped) << c.name;
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_NE(r.out.find("the repair stopped earlier was made again from its backups"),
              std::string::npos)
        << c.name << r.out;
    EXPECT_TRUE(inst.dir.read("m/chat.SQD") == repaired) << c.name;
    EXPECT_FALSE(inst.dir.exists("m/chat.SQD.repair")) << c.name;
  }
}

// Root's repair of another user's base, stopped while it overwrote the base:
// its mark is the base owner's, as the backups are, so the owner's next run
// finishes it. A mark the owner cannot read (root's own, 0600, as an older
// run left it) is named as a stopped repair, with what to do; nothing
// changes.
TEST(SqrepairTrust, MarkOfRootsRepairIsTheBaseOwners) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, for a base of another user";
  }
  if (std::system("strace -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  for (bool older_roots_mark : {false, true}) {
    const char* name = older_roots_mark ? "root's 0600 mark" : "the mark as written";
    Installation inst;
    write_base_files(inst, "m/chat", damaged_base());
    ::chmod(inst.dir.path().c_str(), 0755);
    ::chmod((inst.dir / "m").c_str(), 0777);
    for (const char* ext : {".SQD", ".SQI", ".SQL"}) {
      ASSERT_EQ(::chown((inst.dir / (std::string("m/chat") + ext)).c_str(), kNobody, kNobody), 0);
    }
    // Killed at the first cut of a file to length: the data file is written.
    RunOutput killed =
        inst.run_program("/usr/bin/strace",
                         {"-f", "-o", "/dev/null", "-e", "trace=ftruncate", "-e",
                          "inject=ftruncate:signal=KILL:when=1", SQREPAIR_BINARY, "-q", "m/chat"});
    ASSERT_TRUE(inst.dir.exists("m/chat.SQD.repair")) << name << killed.err;
    std::string mark = inst.dir / "m/chat.SQD.repair";
    if (older_roots_mark) {
      ASSERT_EQ(::chown(mark.c_str(), 0, 0), 0);
      ::chmod(mark.c_str(), 0600);
    } else {
      struct stat st = {};
      ASSERT_EQ(::stat(mark.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kNobody) << name;
      EXPECT_EQ(st.st_gid, kNobody) << name;
    }
    const std::string stopped = inst.dir.read("m/chat.SQD");
    inst.unprivileged = true;
    RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-q", "m/chat"});
    if (older_roots_mark) {
      EXPECT_EQ(r.exit_code, 2) << name;
      EXPECT_EQ(without_name("sqrepair", r.err),
                "m/chat.SQD.repair: a repair of this base was stopped, and its mark cannot be read "
                "(Permission denied); nothing changed: run sqrepair as the user who ran that "
                "repair (or as root) to finish it\n")
          << name;
      EXPECT_TRUE(inst.dir.read("m/chat.SQD") == stopped) << name;
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << name << r.err;
    EXPECT_TRUE(sound(inst, "m/chat")) << name;
    EXPECT_FALSE(inst.dir.exists("m/chat.SQD.repair")) << name;
    EXPECT_TRUE(inst.dir.read("m/chat.XXD") == damaged_base().data) << name;
  }
}

// sqrepair -n on a base whose repair was stopped half-way reads the mark as
// the repair does: it tells that the stopped repair would be made again
// and what that repair keeps, and changes nothing; the repair then does
// just that.
TEST(SqrepairTrust, DryRunTellsWhatFinishingAStoppedRepairDoes) {
  Installation inst;
  std::string repaired;
  stop_repair_half_way(inst, "m/chat", repaired);
  const std::string stopped = inst.dir.read("m/chat.SQD");
  const std::string mark = inst.dir.read("m/chat.SQD.repair");
  RunOutput look = inst.run_program(SQREPAIR_BINARY, {"-n", "m/chat"});
  EXPECT_EQ(look.exit_code, 2) << look.err;
  const std::string indexed =
      "m/chat.SQI: the old index lists 4 messages; 4 found in the data file\n";
  const std::string as_found[] = {"m/chat.SQD",   "m/chat.1.XXD", "m/chat.SQI",
                                  "m/chat.1.XXI", "m/chat.SQL",   "m/chat.1.XXL"};
  std::string kept_would;
  std::string kept;
  for (int k = 0; k < 6; k += 2) {
    kept_would +=
        as_found[k] + ": the file as this run found it would be kept as " + as_found[k + 1] + "\n";
    kept += as_found[k] + ": the file as this run found it, kept as " + as_found[k + 1] + "\n";
  }
  EXPECT_EQ(look.out, indexed + kept_would +
                          "m/chat: a repair of this base was stopped; it would be made again from "
                          "its backups, and this is that repair\n"
                          "m/chat: a repair would keep 4 messages, drop 0, shorten 0, renumber 0, "
                          "and reclaim 1 free frames and 305 bytes; nothing changed\n");
  EXPECT_TRUE(inst.dir.read("m/chat.SQD") == stopped);
  EXPECT_EQ(inst.dir.read("m/chat.SQD.repair"), mark);
  RunOutput r = inst.run_program(SQREPAIR_BINARY, {"m/chat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, indexed + kept +
                       "m/chat: the repair stopped earlier was made again from its backups\n"
                       "m/chat: 4 messages kept, 0 dropped, 0 shortened, 0 renumbered; 1 free "
                       "frames and 305 bytes reclaimed\n");
  EXPECT_TRUE(inst.dir.read("m/chat.SQD") == repaired);
}

// A base whose path holds a tab and a line end, its repair stopped while
// the data file was half-written: the next run reads its own mark and
// completes the repair.
TEST(SqrepairTrust, StoppedRepairOfANameWithATabAndALineEnd) {
  Installation inst;
  const std::string area = "m/a\tb\nc";
  std::string repaired;
  stop_repair_half_way(inst, area, repaired);
  RunOutput r = inst.run_program(SQREPAIR_BINARY, {area});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("the repair stopped earlier was made again from its backups"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(inst.dir.read(area + ".SQD") == repaired);
  EXPECT_FALSE(inst.dir.exists(area + ".SQD.repair"));
}

TEST(SqrepairTrust, NoSquishBaseIsLeftAsItIs) {
  Installation inst;
  inst.dir.write("m/notes.SQD", "A sysop's notes, kept where a base would be.\n");
  RunOutput r = inst.run_program(SQREPAIR_BINARY, {"m/notes"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(without_name("sqrepair", r.err),
            "no Squish message base in m/notes.SQD: neither a Squish header nor a frame, nothing "
            "to keep; not repairable, left as it is\n");
  EXPECT_EQ(inst.dir.read("m/notes.SQD"), "A sysop's notes, kept where a base would be.\n");
  EXPECT_FALSE(inst.dir.exists("m/notes.XXD") || inst.dir.exists("m/notes.SQI"));
}

}  // namespace
}  // namespace areareap
