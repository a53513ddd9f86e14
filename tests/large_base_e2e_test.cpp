// Sound bases of 2 GiB and more, as a large and mostly purged area makes
// them, as sparse files: sqcheck, sqrepair (-n and real), areareap and
// areareap-batch all find them sound, change nothing and name nothing for
// deletion.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "recorded_batch.h"
#include "spread_base.h"

namespace areareap {
namespace {

using squish::spread_free;
using squish::spread_message;
using squish::SpreadBase;
using squish::SpreadFrame;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// Longer than a read block: a message that crosses the readers' buffers.
constexpr std::size_t kLongText = 200000;

// Writes the base's data file as a sparse file of its length, and its index.
void write_spread(const Installation& inst, const std::string& path, const SpreadBase& base) {
  inst.dir.write(path + ".SQI", base.index);
  std::string name = inst.dir / (path + ".SQD");
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(base.size)), 0);
  for (const auto& [at, bytes] : base.patches) {
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n =
          ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
  ASSERT_EQ(::close(fd), 0);
}

// The data file's length and bytes where the base has any: what must be as
// it was after every run.
std::string fingerprint(const Installation& inst, const std::string& path, const SpreadBase& base) {
  std::string name = inst.dir / (path + ".SQD");
  int fd = ::open(name.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    return "unreadable";
  }
  std::string seen = std::to_string(st.st_size) + ":";
  for (const auto& [at, bytes] : base.patches) {
    std::string here(bytes.size(), '\0');
    ssize_t n = ::pread(fd, &here[0], here.size(), static_cast<off_t>(at));
    seen += n == static_cast<ssize_t>(here.size()) && here == bytes ? "=" : "!";
  }
  ::close(fd);
  return seen + inst.dir.read(path + ".SQI");
}

struct Shape {
  const char* name;
  std::vector<SpreadFrame> frames;  // the large free frame is sized to fit
  std::vector<std::size_t> free_order;
  std::size_t large;  // which frame is the large free one
  unsigned messages;
  unsigned free_frames;
};

// The shapes, their frames ending at `end`.
std::vector<Shape> shapes(std::uint64_t end) {
  std::vector<Shape> all = {
      {"two messages with a large free frame between them",
       {spread_message(1, kLongText), spread_free(0), spread_message(2, 300)},
       {},
       1,
       2,
       1},
      {"no messages; the free chain in file order but its first frame freed last",
       {spread_free(1000), spread_free(600), spread_free(0), spread_free(2000), spread_free(900)},
       {1, 2, 3, 4, 0},
       2,
       0,
       5},
      {"frames bunched at both ends",
       {spread_message(1, 500), spread_free(700), spread_message(2, kLongText, kLongText + 900),
        spread_free(0), spread_message(5, 400), spread_free(300), spread_message(7, kLongText)},
       {5, 1, 3},
       3,
       4,
       3},
  };
  for (Shape& shape : all) {
    std::uint64_t rest = squish::kBaseHeaderSize;
    for (const SpreadFrame& frame : shape.frames) {
      rest += squish::kFrameHeaderSize + frame.frame_length;
    }
    shape.frames[shape.large].frame_length = static_cast<std::uint32_t>(end - rest);
  }
  return all;
}

TEST(LargeBase, SoundBasesOfAnySizeCheckSoundAndAreNeverBatched) {
  struct Size {
    const char* name;
    std::uint64_t end;   // of the frames
    std::uint64_t file;  // the data file's length: past the frames, a tail of zeros
    const char* warnings;
  };
  const Size sizes[] = {
      {"2.3 GiB", kGiB * 23 / 10, kGiB * 23 / 10, ""},
      {"4.5 GiB", 0xffff0000ULL, kGiB * 9 / 2,
       "m/large.SQD: 4831838208 bytes, longer than the end of its frames 0xffff0000 (an "
       "interrupted append)\n"},
  };
  for (const Size& size : sizes) {
    for (const Shape& shape : shapes(size.end)) {
      std::string name = std::string(size.name) + ", " + shape.name;
      Installation inst;
      SpreadBase base = squish::spread_base(shape.frames, shape.free_order, size.file);
      write_spread(inst, "m/large", base);
      const std::string before = fingerprint(inst, "m/large", base);

      RunOutput check = inst.run_program(SQCHECK_BINARY, {"-v", "m/large", "-e"});
      EXPECT_EQ(check.exit_code, 0) << name << ": " << check.err;
      EXPECT_EQ(check.out, size.warnings + std::string("m/large: ") +
                               std::to_string(shape.messages) + " messages, " +
                               std::to_string(shape.free_frames) + " free frames, 0 damage, " +
                               (*size.warnings != '\0' ? "1" : "0") + " warnings\n")
          << name;
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"-n", "m/large"}, std::vector<std::string>{"m/large"}}) {
        RunOutput repair = inst.run_program(SQREPAIR_BINARY, args);
        EXPECT_EQ(repair.exit_code, 0) << name << ": " << args[0] << ": " << repair.err;
        EXPECT_EQ(repair.out, "m/large: sound; nothing changed\n") << name << ": " << args[0];
        EXPECT_EQ(fingerprint(inst, "m/large", base), before) << name << ": " << args[0];
      }

      inst.write_config("EchoArea LARGE m/large\n");
      RunOutput run = inst.run({"-i", std::string(SQCHECK_BINARY) + " -q", "-f",
                                std::string(SQREPAIR_BINARY) + " -q", "-l", "areareap.log"});
      EXPECT_EQ(run.exit_code, 0) << name << ": " << run.err;
      EXPECT_EQ(run.err, "") << name;
      EXPECT_EQ(inst.dir.read("reaper.cmd"), "") << name;
      EXPECT_EQ(inst.log("areareap.log"),
                "\n+ <time> AREP Begin, AreaReap Version 0.1\n"
                "+ <time> AREP End. Bad=0, fixed=0, result=0\n")
          << name;

      // A line written for this base: areareap-batch's own check finds it
      // sound, and the line goes.
      inst.dir.write("old.cmd", "del m/large.SQD\n");
      std::remove((inst.dir / "old.cmd.bases").c_str());
      record_base(inst.dir, "old.cmd", "m/large");
      RunOutput batch = inst.run_program(AREAREAP_BATCH_BINARY, {"old.cmd"});
      EXPECT_EQ(batch.exit_code, 1) << name << ": " << batch.err;
      EXPECT_EQ(batch.out, "emptied old.cmd\n") << name;
      EXPECT_EQ(batch.err,
                "areareap-batch: old.cmd:1: m/large checks sound now (repaired or put back "
                "since); nothing removed, the line dropped: a sound base is no reason to remove "
                "it later\n")
          << name;
      EXPECT_EQ(fingerprint(inst, "m/large", base), before) << name;
    }
  }
}

}  // namespace
}  // namespace areareap
