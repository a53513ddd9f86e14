// The built sqrepair where other users can write: what it finds under the
// names of its journal, or among the base's files, that it cannot have made
// is never read or followed. Cases that need a second user run as root and
// are skipped, with the reason, otherwise.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_harness.h"
#include "sqrepair/repair_files.h"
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
  EXPECT_EQ(r.err,
            "m/chat.SQD is a symbolic link owned by nobody; not followed\n"
            "m/chat: not repaired; its files are as they were\n");
  EXPECT_EQ(inst.dir.read("secret"), "root's own, no message base\n");
  EXPECT_FALSE(inst.dir.exists("m/chat.XXD"));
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
// hash as the mark states them: ignored, and the base repaired from its own
// files.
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
  char line[128];
  std::snprintf(line, sizeof(line), "data\tm/chat.XXD\t%llu\t%016llx\n",
                static_cast<unsigned long long>(held.size),
                static_cast<unsigned long long>(held.hash));
  inst.dir.write("m/chat.SQD.repair", std::string("sqrepair repair mark 1\n") + line);
  for (const char* name : {"m/chat.XXD", "m/chat.SQD.repair"}) {
    ASSERT_EQ(::chown((inst.dir / name).c_str(), kNobody, kNobody), 0);
  }
  RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-q", "m/chat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "m/chat.SQD.repair: owned by another user; not sqrepair's own, so ignored and not "
            "read, and removed\n");
  EXPECT_TRUE(sound(inst, "m/chat"));
  EXPECT_TRUE(inst.dir.read("m/chat.XXD") == damaged.data);  // its own originals
  EXPECT_TRUE(inst.dir.read("m/chat.1.XXD") == planted.data);
}

// A backup that a mark names but that is a FIFO, or a link to an endless
// device, is never opened for reading: the run neither hangs nor trusts it.
TEST(SqrepairTrust, BackupThatIsNoPlainFileIsNeverRead) {
  for (const char* kind : {"fifo", "link to /dev/zero"}) {
    Installation inst;
    write_base_files(inst, "m/chat", damaged_base());
    inst.dir.write("m/chat.SQD.repair",
                   "sqrepair repair mark 1\ndata\tm/chat.XXD\t5\t0123456789abcdef\n");
    std::string backup = inst.dir / "m/chat.XXD";
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(backup.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", backup);
    }
    RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-q", "m/chat"});
    EXPECT_EQ(r.exit_code, 0) << kind << r.err;
    EXPECT_EQ(r.err, std::string("m/chat.XXD: ") +
                         (std::string(kind) == "fifo" ? "not a plain file" : "a symbolic link") +
                         "; not sqrepair's own, so ignored and not read\n"
                         "m/chat.SQD.repair: a mark of an earlier repair that its backups do not "
                         "bear out; ignored\n")
        << kind;
    EXPECT_TRUE(sound(inst, "m/chat")) << kind;
  }
}

// The mark of a repair as its run writes it, for the backups now there.
std::string mark_of(const Installation& inst, const std::string& area) {
  std::string mark = "sqrepair repair mark 1\n";
  const char* roles[] = {"data", "index", "lastread"};
  const char* extensions[] = {".XXD", ".XXI", ".XXL"};
  for (int role = 0; role < 3; ++role) {
    std::string backup = area + extensions[role];
    std::string text = inst.dir.read(backup);
    MemoryFile file(text);
    sqrepair::Contents held;
    EXPECT_EQ(sqrepair::contents_of(file, held), 0);
    std::string escaped;
    for (char c : backup) {
      escaped += c == '\t'   ? std::string("\\t")
                 : c == '\n' ? std::string("\\n")
                             : std::string(1, c);
    }
    char numbers[64];
    std::snprintf(numbers, sizeof(numbers), "\t%llu\t%016llx\n",
                  static_cast<unsigned long long>(held.size),
                  static_cast<unsigned long long>(held.hash));
    mark += std::string(roles[role]) + "\t" + escaped + numbers;
  }
  return mark;
}

// A run stopped after it wrote the repair but before it removed its mark;
// then new mail and new damage. The mark is out of date and set aside, the
// base repaired as it is: the new message stays.
TEST(SqrepairTrust, StaleMarkThenNewMailThenNewDamage) {
  Installation inst;
  write_base_files(inst, "m/chat", damaged_base());
  ASSERT_EQ(inst.run_program(SQREPAIR_BINARY, {"-q", "m/chat"}).exit_code, 0);
  inst.dir.write("m/chat.SQD.repair", mark_of(inst, "m/chat"));
  squish::BaseWriter tosser(inst.dir.read("m/chat.SQD"), inst.dir.read("m/chat.SQI"));
  tosser.add(squish::make_message("Tosser", "All", "New mail", "Arrived later.\r"));
  BaseFiles now = tosser.files();
  now.data.resize(now.data.size() - 3);
  inst.dir.write("m/chat.SQD", now.data);
  inst.dir.write("m/chat.SQI", now.index);
  RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-q", "m/chat"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "m/chat.SQD.repair: a mark of an earlier repair, but the base has changed since; set "
            "aside, and the base is repaired as it is\n");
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

// A base whose path holds a tab and a line end, its repair stopped while
// the data file was half-written: the next run reads its own mark and
// completes the repair.
TEST(SqrepairTrust, StoppedRepairOfANameWithATabAndALineEnd) {
  Installation inst;
  const std::string area = "m/a\tb\nc";
  BaseFiles damaged = damaged_base();
  write_base_files(inst, area, damaged);
  RunOutput first = inst.run_program(SQREPAIR_BINARY, {"-q", area});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string repaired = inst.dir.read(area + ".SQD");
  // Half of the new data file written over the original, the rest the
  // original's; index and lastread not yet touched.
  std::size_t half = repaired.size() / 2;
  inst.dir.write(area + ".SQD", repaired.substr(0, half) + damaged.data.substr(half));
  inst.dir.write(area + ".SQI", damaged.index);
  inst.dir.write(area + ".SQL", damaged.lastread);
  inst.dir.write(area + ".SQD.repair", mark_of(inst, area));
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
  EXPECT_EQ(r.err,
            "no Squish message base in m/notes.SQD: neither a Squish header nor a frame, nothing "
            "to keep; not repairable, left as it is\n");
  EXPECT_EQ(inst.dir.read("m/notes.SQD"), "A sysop's notes, kept where a base would be.\n");
  EXPECT_FALSE(inst.dir.exists("m/notes.XXD") || inst.dir.exists("m/notes.SQI"));
}

}  // namespace
}  // namespace areareap
