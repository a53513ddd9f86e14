// The exit-status contract of areareap, sqcheck and sqrepair end to end: a
// program that could not do its job says 2, and areareap never names such
// an area for deletion.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "e2e_harness.h"
#include "recorded_batch.h"
#include "squish/format/format.h"
#include "squish_bases.h"
#include "squish_on_disk.h"

namespace areareap {
namespace {

namespace fs = std::filesystem;
using squish::BaseFiles;
using squish::BaseKind;

BaseFiles damaged_base() {
  BaseFiles files = squish::write_base(BaseKind::kFiveMessages).files({2, 5});
  squish::edit_header(files, [](squish::BaseHeader& h) { h.high_msg = 9; });
  return files;
}

// Everything in the installation readable and writable by the unprivileged
// run, as a node's bases are for the user that runs areareap.
void open_to_everyone(const Installation& inst) {
  fs::permissions(inst.dir.path(), fs::perms::all);
  for (const auto& entry : fs::recursive_directory_iterator(inst.dir.path())) {
    fs::permissions(entry.path(), entry.is_directory()
                                      ? fs::perms::all
                                      : fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::group_write |
                                            fs::perms::others_read | fs::perms::others_write);
  }
}

// A lock on the first byte of a file, held by this process for a test.
class HeldLock {
 public:
  HeldLock(const std::string& name, short type)
      : fd_(::open(name.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY)) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    locked_ = fd_ >= 0 && ::fcntl(fd_, F_SETLK, &lock) == 0;
  }
  ~HeldLock() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

std::map<std::string, std::string> snapshot(const Installation& inst, const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(inst.dir / dir)) {
    if (entry.is_regular_file()) {
      fs::permissions(entry.path(), fs::perms::owner_read, fs::perm_options::add);
      files[entry.path().filename().string()] = inst.dir.read(entry.path().string());
    }
  }
  return files;
}

// Every way of not being able to check or repair an area, in one nightly
// run of areareap with sqcheck and sqrepair as an unprivileged user: none is
// counted as a verdict, none reaches the batch, the run goes on past each
// and ends at 3, and every base is as it was but the one really repaired.
TEST(Contract, NoVerdictIsNeverADeletion) {
  Installation inst;
  const BaseFiles sound = squish::write_base(BaseKind::kFiveMessages).files({2, 5});
  for (const char* area : {"m/good", "m/noread", "m/noindex", "m/twin", "m/locked"}) {
    write_base_files(inst, area, sound);
  }
  write_base_files(inst, "m/Mixed", sound, true);  // m/Mixed.sqd for the path m/mixed
  inst.dir.write("m/twin.sqd", sound.data);
  inst.dir.write("m/fifo.SQI", sound.index);
  write_base_files(inst, "m/busy", damaged_base());
  write_base_files(inst, "m/broken", damaged_base());
  inst.write_config(
      "EchoArea GOOD m/good\nEchoArea NOREAD m/noread\nEchoArea NOINDEX m/noindex\n"
      "EchoArea MIXED m/mixed\nEchoArea TWIN m/twin\nEchoArea FIFO m/fifo\n"
      "EchoArea LOCKED m/locked\nEchoArea BUSY m/busy\nEchoArea BROKEN m/broken\n");
  ASSERT_EQ(::mkfifo((inst.dir / "m/fifo.SQD").c_str(), 0666), 0);
  open_to_everyone(inst);
  ::chmod((inst.dir / "m/noread.SQD").c_str(), 0);
  ::chmod((inst.dir / "m/noindex.SQI").c_str(), 0);
  std::map<std::string, std::string> before = snapshot(inst, "m");
  ::chmod((inst.dir / "m/noread.SQD").c_str(), 0);
  ::chmod((inst.dir / "m/noindex.SQI").c_str(), 0);
  if (::getuid() != 0) {
    std::cout << "[ NOTE     ] not root: runs as the test's own user\n";
  }
  // Another program writes m/locked, and reads m/busy while its repair
  // would have to write it.
  HeldLock writer(inst.dir / "m/locked.SQD", F_WRLCK);
  HeldLock reader(inst.dir / "m/busy.SQD", F_RDLCK);
  ASSERT_TRUE(writer.locked() && reader.locked());

  inst.unprivileged = true;
  // As nobody (the tests run as root) the run is not the files' owner, and
  // a lease needs the owner: no lease to tell whether a tosser has them
  // open, so the busy base is found by its lock (and is not repaired, so
  // nothing is said of repairing under the lock alone). As the files' owner (the
  // tests run as a plain user) the lease tells: the reader's open file.
  const std::string no_lease = "Permission denied";
  const std::string busy =
      ::getuid() == 0
          ? "sqrepair: m/busy.SQD: locked by another program for 1 seconds; not repaired\n"
            "sqrepair: m/broken.SQD: cannot tell whether another program has it open (" +
                no_lease +
                "); repaired under the lock alone, so stop the tosser while sqrepair runs\n"
          : "sqrepair: m/busy.SQD: in use by another program for 1 seconds; not repaired\n";
  RunOutput r = inst.run({"-i", inst.reachable(SQCHECK_BINARY) + " -q -w 1", "-f",
                          inst.reachable(SQREPAIR_BINARY) + " -q -w 1", "-l", "areareap.log"});
  EXPECT_EQ(r.exit_code, 3);
  // One mail holds the messages of both programs: each line says whose.
  EXPECT_EQ(r.err,
            "sqcheck: m/noread.SQD: Permission denied\n"
            "sqcheck: m/noindex.SQI: Permission denied\n"
            "sqcheck: m/twin.SQD: both m/twin.SQD and m/twin.sqd exist; which one is the live "
            "file is unknown\n"
            "sqcheck: m/fifo.SQD: not a regular file\n"
            "sqcheck: m/locked.SQD: locked by another program for 1 seconds; not checked\n" +
                busy);
  EXPECT_EQ(inst.log("areareap.log"),
            "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
            "! <time> AREP  Can't check m/noread\n"
            "! <time> AREP  Can't check m/noindex\n"
            "! <time> AREP  Can't check m/twin\n"
            "! <time> AREP  Can't check m/fifo\n"
            "! <time> AREP  Can't check m/locked\n"
            "! <time> AREP  Can't fix m/busy\n"
            "* <time> AREP  Fixed BROKEN\n"
            "+ <time> AREP End. Bad=2, fixed=1, result=3\n");
  EXPECT_EQ(inst.dir.read("reaper.cmd"), "del m/broken.XXD\ndel m/broken.XXI\ndel m/broken.XXL\n");
  std::map<std::string, std::string> after = snapshot(inst, "m");
  for (const auto& [name, bytes] : before) {
    if (name.rfind("broken.", 0) != 0) {
      EXPECT_TRUE(after[name] == bytes) << name;
    }
  }
  EXPECT_TRUE(after["broken.XXD"] == before["broken.SQD"]);
}

// A data file that holds no message base at all is beyond repair: sqrepair
// says so with 1 and leaves it, so areareap batches the four files for the
// sysop's review rather than failing to fix it every night.
TEST(Contract, NoBaseInTheDataFileIsABadArea) {
  Installation inst;
  const std::string letter = "Dear sysop, this is a letter, not a message base.\n";
  inst.dir.write("m/notes.SQD", letter);
  inst.dir.write("m/notes.SQI", "an index of nothing");
  inst.write_config("EchoArea NOTES m/notes\n");
  RunOutput r = inst.run({"-i", inst.reachable(SQCHECK_BINARY) + " -q", "-f",
                          inst.reachable(SQREPAIR_BINARY) + " -q", "-l", "areareap.log"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "sqcheck: m/notes.SQD: not a Squish message base\n"
            "sqrepair: no Squish message base in m/notes.SQD: neither a Squish header nor a "
            "frame, nothing to keep; not repairable, left as it is\n");
  EXPECT_EQ(inst.log("areareap.log"),
            "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
            "# <time> AREP  Bad area NOTES\n"
            "+ <time> AREP End. Bad=1, fixed=0, result=2\n");
  EXPECT_EQ(inst.dir.read("reaper.cmd"),
            "del m/notes.SQB\ndel m/notes.SQD\ndel m/notes.SQI\ndel m/notes.SQL\n");
  EXPECT_EQ(inst.dir.read("m/notes.SQD"), letter);
  EXPECT_EQ(inst.dir.read("m/notes.SQI"), "an index of nothing");
  EXPECT_FALSE(inst.dir.exists("m/notes.XXD") || inst.dir.exists("m/notes.SQL") ||
               inst.dir.exists("m/notes.SQD.repair"));
}

// A base of `frames` free frames of no length, chained in a stride through
// the file that never goes to a frame's neighbour, so that the check must
// keep every one of them. `frames` must share no factor with the stride.
std::string free_frames_base(std::uint32_t frames) {
  constexpr std::uint64_t kStride = 7919;
  squish::BaseHeader header;
  std::string data(squish::kBaseHeaderSize + std::size_t{frames} * squish::kFrameHeaderSize, '\0');
  auto frame_at = [&](std::uint64_t k) {
    return static_cast<std::uint32_t>(squish::kBaseHeaderSize +
                                      (k * kStride % frames) * squish::kFrameHeaderSize);
  };
  for (std::uint32_t k = 0; k < frames; ++k) {
    squish::FrameHeader frame;
    frame.frame_type = squish::kFrameFree;
    frame.prev_frame = k == 0 ? 0 : frame_at(k - 1);
    frame.next_frame = k + 1 == frames ? 0 : frame_at(k + 1);
    squish::encode_frame_header(frame, reinterpret_cast<std::uint8_t*>(&data[frame_at(k)]));
  }
  header.free_frame = frame_at(0);
  header.last_free_frame = frame_at(frames - 1);
  header.end_frame = static_cast<std::uint32_t>(data.size());
  squish::encode_base_header(header, reinterpret_cast<std::uint8_t*>(data.data()));
  return data;
}

// A base too large for the memory the program may take is no verdict, and
// the program says so instead of aborting.
TEST(Contract, OutOfMemoryIsNoVerdict) {
#ifdef AREAREAP_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  Installation inst;
  // What costs sqcheck memory is frames it must keep (free frames whose
  // chain jumps about the file), sqrepair messages kept.
  inst.dir.write("frames.SQD", free_frames_base(1000000));  // 28 MB, 12 MB kept
  inst.dir.write("frames.SQI", "");
  squish::BaseWriter writer;
  for (int i = 0; i < 150000; ++i) {  // 40 MB
    writer.add(squish::make_message("Sysop", "All", "Subject", ""));
  }
  BaseFiles messages = writer.files();
  squish::edit_header(messages, [](squish::BaseHeader& h) { h.high_msg = 1; });
  write_base_files(inst, "messages", messages);
  struct Case {
    const char* program;
    const char* area;
    const char* look;  // the switch for a run that changes nothing
    int look_status;   // its verdict: sound, or a repair would change the base
    long long limit;   // each program starts in about half of it
    std::string err;
  };
  const Case cases[] = {
      {SQCHECK_BINARY, "frames", "-q", 0, 12LL << 20, "frames: out of memory\n"},
      {SQREPAIR_BINARY, "messages", "-n", 2, 12LL << 20,
       "messages: out of memory\nmessages: not repaired; its files are as they were\n"},
  };
  for (const Case& c : cases) {
    const std::string data = inst.dir.read(std::string(c.area) + ".SQD");
    // Without the limit: sqcheck gives a verdict, sqrepair -n says a repair
    // would change the base, and neither runs out of memory.
    RunOutput look = inst.run_program(c.program, {"-q", c.look, c.area});
    ASSERT_EQ(look.exit_code, c.look_status) << c.program;
    ASSERT_EQ(look.err, "") << c.program;
    inst.address_space_limit = c.limit;
    RunOutput r = inst.run_program(c.program, {c.area});
    inst.address_space_limit = -1;
    EXPECT_EQ(r.exit_code, 2) << c.program << " " << r.signal;
    EXPECT_EQ(without_name(fs::path(c.program).stem().string(), r.err), c.err) << c.program;
    EXPECT_TRUE(inst.dir.read(std::string(c.area) + ".SQD") == data) << c.program;
  }
  // areareap-batch's own check of a base named for deletion, before it
  // removes anything: one that cannot finish keeps the base and its line.
  inst.dir.write("old.cmd", "del frames.SQD\n");
  record_base(inst.dir, "old.cmd", "frames");
  const std::string data = inst.dir.read("frames.SQD");
  inst.address_space_limit = 12LL << 20;
  RunOutput batch = inst.run_program(AREAREAP_BATCH_BINARY, {"old.cmd"});
  inst.address_space_limit = -1;
  EXPECT_EQ(batch.exit_code, 1) << batch.signal;
  EXPECT_EQ(without_name("areareap-batch", batch.err),
            "frames: out of memory\n"
            "old.cmd:1: frames could not be checked now; not removed, the line kept\n"
            "old.cmd: 1 lines kept in it for another look; the lines carried out are taken out\n");
  EXPECT_EQ(batch.out, "");
  EXPECT_TRUE(inst.dir.read("frames.SQD") == data);
  EXPECT_EQ(inst.dir.read("old.cmd"), "del frames.SQD\n");
}

TEST(Contract, HelpAndVersion) {
  Installation inst;
  for (const char* program : {SQCHECK_BINARY, SQREPAIR_BINARY}) {
    std::string name = fs::path(program).filename().string();
    for (const char* arg : {"-h", "--help", "-V", "--version"}) {
      RunOutput r = inst.run_program(program, {arg});
      EXPECT_EQ(r.exit_code, 0) << name << arg;
      EXPECT_EQ(r.err, "") << name << arg;
      if (arg[1] == 'V' || arg[2] == 'v') {
        EXPECT_EQ(r.out, name + " 0.1\n") << arg;
      } else {
        EXPECT_EQ(r.out.rfind("usage: " + name + " ", 0), 0U) << r.out;
      }
    }
  }
}

}  // namespace
}  // namespace areareap
