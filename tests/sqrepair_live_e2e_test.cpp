// sqrepair on a live node: the repair is written into the base's own files,
// so that links, owner and mode stay; it never runs while another program
// has the base open, and a program that opens the base meanwhile waits for
// the repaired one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_harness.h"
#include "squish_bases.h"
#include "squish_on_disk.h"

namespace areareap {
namespace {

namespace fs = std::filesystem;
using squish::BaseFiles;
using squish::BaseKind;

BaseFiles damaged_base(int messages = 0) {
  BaseFiles files;
  if (messages == 0) {
    files = squish::write_base(BaseKind::kWithDeletions).files({1, 5});
  } else {
    squish::BaseWriter writer;
    for (int i = 0; i < messages; ++i) {
      writer.add(squish::make_message("Sysop", "All", "Subject " + std::to_string(i), "Text.\r"));
    }
    files = writer.files({1, 2});
  }
  squish::edit_header(files, [](squish::BaseHeader& h) { h.high_msg = 9; });
  return files;
}

bool sound(const std::string& data, const std::string& index, const std::string& lastread) {
  MemoryFile d(data);
  MemoryFile i(index);
  MemoryFile l(lastread);
  return squish::check_base({&d, &i, &l}, 0).sound();
}

// Waits until the process holds a lease, as /proc/locks shows.
bool holds_lease(pid_t pid) {
  for (int tries = 0; tries < 20000; ++tries) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
      std::istringstream words(line);
      std::string number, kind, state, mode;
      long owner = 0;
      if (words >> number >> kind >> state >> mode >> owner && kind == "LEASE" && owner == pid) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  return false;
}

TEST(SqrepairLive, KeepsOwnerModeAndLinks) {
  Installation inst;
  BaseFiles damaged = damaged_base();
  write_base_files(inst, "real/area", damaged);
  fs::create_directories(inst.dir / "m");
  fs::create_symlink("../real/area.SQD", inst.dir / "m/area.SQD");
  fs::create_hard_link(inst.dir / "real/area.SQI", inst.dir / "m/area.SQI");
  fs::create_hard_link(inst.dir / "real/area.SQD", inst.dir / "other.SQD");
  fs::copy_file(inst.dir / "real/area.SQL", inst.dir / "m/area.SQL");
  bool root = ::getuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((inst.dir / "real/area.SQD").c_str(), 65534, 65534), 0);
  } else {
    std::cout << "[ NOTE     ] not root: the owner is not changed\n";
  }
  ::chmod((inst.dir / "real/area.SQD").c_str(), 0640);
  struct stat before;
  ASSERT_EQ(::stat((inst.dir / "real/area.SQD").c_str(), &before), 0);

  RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-q", "m/area"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_symlink(inst.dir / "m/area.SQD"));
  struct stat after;
  ASSERT_EQ(::stat((inst.dir / "real/area.SQD").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // Both names of the data file and of the index see the repair.
  EXPECT_TRUE(inst.dir.read("real/area.SQI") == inst.dir.read("m/area.SQI"));
  EXPECT_TRUE(inst.dir.read("real/area.SQD") == inst.dir.read("other.SQD"));
  EXPECT_TRUE(sound(inst.dir.read("real/area.SQD"), inst.dir.read("real/area.SQI"),
                    inst.dir.read("m/area.SQL")));
  EXPECT_TRUE(inst.dir.read("m/area.XXD") == damaged.data);
  EXPECT_TRUE(inst.dir.read("m/area.XXI") == damaged.index);
}

// Another program has a file of the base open: sqrepair waits, then leaves
// the base as it was.
TEST(SqrepairLive, BaseOpenInAnotherProgram) {
  Installation inst;
  BaseFiles damaged = damaged_base();
  write_base_files(inst, "area", damaged);
  int fd = ::open((inst.dir / "area.SQL").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-w", "1", "area"});
  ::close(fd);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(without_name("sqrepair", r.err),
            "area.SQD: in use by another program for 1 seconds; not repaired\n");
  EXPECT_TRUE(inst.dir.read("area.SQD") == damaged.data);
  EXPECT_TRUE(inst.dir.read("area.SQI") == damaged.index);
  EXPECT_TRUE(inst.dir.read("area.SQL") == damaged.lastread);
  EXPECT_FALSE(inst.dir.exists("area.XXD"));
}

// A program that opens the base while it is repaired (a tosser) waits; the
// repair, told so before it writes anything of the base, lets it have the
// base as it was and leaves nothing behind. The next run repairs it, and a
// tosser that appends to the repaired base leaves it sound.
TEST(SqrepairLive, OpenedDuringARepair) {
  Installation inst;
  // Large enough that the repair is still planning and copying when the
  // test, on a loaded machine too, opens the base.
  constexpr int kMessages = 150000;
  BaseFiles damaged = damaged_base(kMessages);
  write_base_files(inst, "area", damaged);
  std::string opened_data;
  RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-q", "area"}, [&](pid_t pid) {
    ASSERT_TRUE(holds_lease(pid));
    int fd = ::open((inst.dir / "area.SQD").c_str(), O_RDONLY);  // waits for the repair
    ASSERT_GE(fd, 0);
    std::string data;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) {
      data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    opened_data = data;
  });
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(without_name("sqrepair", r.err),
            "area: another program wants the base; not repaired\n");
  EXPECT_TRUE(opened_data == damaged.data);
  EXPECT_TRUE(inst.dir.read("area.SQD") == damaged.data);
  EXPECT_FALSE(inst.dir.exists("area.XXD") || inst.dir.exists("area.SQD.repair"));

  RunOutput again = inst.run_program(SQREPAIR_BINARY, {"-q", "area"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(
      sound(inst.dir.read("area.SQD"), inst.dir.read("area.SQI"), inst.dir.read("area.SQL")));
  EXPECT_TRUE(inst.dir.read("area.XXD") == damaged.data);
  squish::BaseWriter tosser(inst.dir.read("area.SQD"), inst.dir.read("area.SQI"));
  std::uint32_t added = tosser.add(squish::make_message("Tosser", "All", "After", "New.\r"));
  BaseFiles appended = tosser.files();
  MemoryFile d(appended.data);
  MemoryFile i(appended.index);
  squish::CheckReport after = squish::check_base({&d, &i, nullptr}, 0);
  EXPECT_TRUE(after.sound());
  EXPECT_EQ(after.messages, kMessages + 1U);
  EXPECT_EQ(added, squish::decode_base_header(squish::bytes(appended.data, 0)).uid - 1);
}

// A symbolic link planted where sqrepair creates a file is never written
// through: the file it points at stays as it was.
TEST(SqrepairLive, SymbolicLinksAtTheNamesItCreates) {
  for (const char* planted :
       {"area.XXD", "area.XXI", "area.XXL", "area.SQD.repair", "area.1.XXD", "area.1.XXI"}) {
    Installation inst;
    BaseFiles damaged = damaged_base();
    write_base_files(inst, "area", damaged);
    inst.dir.write("area.XXL", "an earlier backup");  // so that numbered names are made too
    inst.dir.write("victim", "not to be touched");
    fs::remove(inst.dir / planted);
    fs::create_symlink(inst.dir / "victim", inst.dir / planted);
    RunOutput r = inst.run_program(SQREPAIR_BINARY, {"-q", "area"});
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 2) << planted << ": " << r.exit_code;
    EXPECT_EQ(inst.dir.read("victim"), "not to be touched") << planted;
    if (r.exit_code == 2) {
      EXPECT_TRUE(inst.dir.read("area.SQD") == damaged.data) << planted;
    } else {
      EXPECT_EQ(inst.run_program(SQCHECK_BINARY, {"area"}).exit_code, 0) << planted;
    }
  }
}

}  // namespace
}  // namespace areareap
