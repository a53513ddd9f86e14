// `make bench`, the Squish tools' part: a check of a 100,000-message base
// against reading its files with cat, with a warm cache; a repair of a
// damaged copy against copying its three files with cp; and the memory per
// message of both. Not a test: it prints what it measured and asserts
// nothing.
//
// usage: sqcheck_bench SQCHECK SQREPAIR WORK_DIR [REPEATS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "measure.h"
#include "squish/format/format.h"
#include "squish/writer/base_writer.h"

extern char** environ;

namespace {

using areareap::bench::Measure;
using areareap::bench::run;

namespace fs = std::filesystem;
using areareap::squish::BaseFiles;
using areareap::squish::BaseWriter;
using areareap::squish::make_message;

// The peak memory of a program, as /usr/bin/time reports it: a process
// counts the memory it had before exec too, so the program must be started
// by one smaller than itself (this process is not). -1 without the tool.
long peak_memory_kb(const std::vector<std::string>& args, const std::string& work) {
  const std::string time = "/usr/bin/time";
  if (!fs::exists(time)) {
    return -1;
  }
  std::string report = work + "/time.out";
  std::vector<std::string> timed = {time, "-o", report, "-f", "%M"};
  timed.insert(timed.end(), args.begin(), args.end());
  run(timed, "", 0);
  long kb = -1;
  std::ifstream(report) >> kb;
  return kb;
}

Measure best_of(int repeats, const std::vector<std::string>& args, int expect_status) {
  Measure best{1e30, 0};
  for (int i = 0; i < repeats; ++i) {
    Measure m = run(args, "", expect_status);
    best.seconds = std::min(best.seconds, m.seconds);
    best.max_rss_kb = std::max(best.max_rss_kb, m.max_rss_kb);
  }
  return best;
}

// A base of `count` messages of about 1,600 bytes. Every tenth message
// written is deleted again, and the next one takes its frame, so that the
// message chain does not run in the order of the file. Written by a child
// process: the peak memory of a program this one starts counts this
// process's own, and the base is written in memory first.
std::string make_base(const std::string& work, std::uint32_t count) {
  std::string base = work + "/area" + std::to_string(count);
  if (fs::exists(base + ".sqd")) {
    return base;
  }
  pid_t child = fork();
  if (child != 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "writing %s failed\n", base.c_str());
      std::exit(1);
    }
    return base;
  }
  BaseWriter writer;
  std::string text;
  for (int line = 0; line < 20; ++line) {
    text += "A line of an echomail message, of the length they mostly have here, and more.\r";
  }
  for (std::uint32_t i = 0; writer.header().num_msg < count; ++i) {
    std::uint32_t umsgid =
        writer.add(make_message("Sysop " + std::to_string(i % 97), "All " + std::to_string(i % 13),
                                "Subject", text, "\x01MSGID: 2:5020/1 0badcafe"));
    if (i % 10 == 9) {
      writer.remove(umsgid - 4);
    }
  }
  BaseFiles files = writer.files({0, writer.header().uid - 1});
  std::ofstream(base + ".sqd", std::ios::binary) << files.data;
  std::ofstream(base + ".sqi", std::ios::binary) << files.index;
  std::ofstream(base + ".sql", std::ios::binary) << files.lastread;
  std::_Exit(0);
}

// The order in which a free chain visits its frames: as writers leave it
// after a purge, backwards (each frame freed went to the chain's front), or
// in no order at all (a writer that reused frames from the middle).
enum class ChainOrder { kFileOrder, kReversed, kShuffled };

// A copy of `base` with `count` free frames of no length appended to its
// data file and to its free chain in the given order, as a base whose
// messages were mostly deleted has them.
std::string with_free_frames(const std::string& base, std::uint32_t count, ChainOrder order) {
  namespace sq = areareap::squish;
  static const char* const kSuffix[] = {"", "-reversed", "-shuffled"};
  std::string area = base + "-free" + std::to_string(count) + kSuffix[static_cast<int>(order)];
  if (fs::exists(area + ".sqd")) {
    return area;
  }
  std::ifstream in(base + ".sqd", std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto at = [&](std::size_t offset) { return reinterpret_cast<std::uint8_t*>(&data[offset]); };
  sq::BaseHeader header = sq::decode_base_header(at(0));
  auto first = static_cast<std::uint32_t>(data.size());
  data.resize(data.size() + std::size_t{count} * sq::kFrameHeaderSize);
  std::vector<std::uint32_t> chain(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    chain[i] = first + i * sq::kFrameHeaderSize;
  }
  if (order == ChainOrder::kReversed) {
    std::reverse(chain.begin(), chain.end());
  } else if (order == ChainOrder::kShuffled) {
    std::shuffle(chain.begin(), chain.end(), std::mt19937(20261217));
  }
  std::uint32_t prev = header.last_free_frame;
  for (std::uint32_t i = 0; i < count; ++i) {
    sq::FrameHeader frame;
    frame.frame_type = sq::kFrameFree;
    frame.prev_frame = prev;
    frame.next_frame = i + 1 == count ? 0 : chain[i + 1];
    sq::encode_frame_header(frame, at(chain[i]));
    prev = chain[i];
  }
  if (header.last_free_frame != 0) {
    sq::FrameHeader tail = sq::decode_frame_header(at(header.last_free_frame));
    tail.next_frame = chain[0];
    sq::encode_frame_header(tail, at(header.last_free_frame));
  } else {
    header.free_frame = chain[0];
  }
  header.last_free_frame = prev;
  header.end_frame = static_cast<std::uint32_t>(data.size());
  sq::encode_base_header(header, at(0));
  std::ofstream(area + ".sqd", std::ios::binary) << data;
  fs::copy_file(base + ".sqi", area + ".sqi");
  fs::copy_file(base + ".sql", area + ".sql");
  return area;
}

}  // namespace

namespace {

struct Programs {
  std::string sqcheck;
  std::string sqrepair;
  std::string work;
  int repeats;
};

// What one base measured: best times in seconds, peak memory in KiB.
struct Figures {
  double cat = 1e30;
  double check = 1e30;
  double cp = 1e30;
  double cp_synced = 1e30;
  double repair = 1e30;
  double proof = 1e30;
  double repair_sound = 1e30;
  long check_kb = -1;
  long repair_kb = -1;
};

// A copy of `base` in `copies`, cut short inside its last frame by 100
// bytes, as by a crash while appending.
std::string damaged_copy(const std::string& base, const std::string& copies) {
  fs::remove_all(copies);
  fs::create_directories(copies);
  std::string area = copies + "/" + fs::path(base).filename().string();
  for (const char* ext : {".sqd", ".sqi", ".sql"}) {
    fs::copy_file(base + ext, area + ext);
  }
  fs::resize_file(area + ".sqd", fs::file_size(area + ".sqd") - 100);
  return area;
}

Figures measure(const Programs& programs, const std::string& base) {
  Figures f;
  const int repeats = programs.repeats;
  run({"cat", base + ".sqd", base + ".sqi"}, "", 0);  // warm the cache
  f.cat = best_of(repeats, {"cat", base + ".sqd", base + ".sqi"}, 0).seconds;
  f.check = best_of(repeats, {programs.sqcheck, base, "-e"}, 0).seconds;
  f.check_kb = peak_memory_kb({programs.sqcheck, base, "-e"}, programs.work);
  // On a sound base sqrepair only checks it, and says so.
  f.repair_sound = best_of(repeats, {programs.sqrepair, "-q", base}, 0).seconds;
  std::string copies = programs.work + "/copies";
  for (int i = 0; i < repeats; ++i) {
    std::string area = damaged_copy(base, copies);
    fs::create_directories(copies + "/cp");
    f.cp = std::min(
        f.cp,
        run({"cp", area + ".sqd", area + ".sqi", area + ".sql", copies + "/cp/"}, "", 0).seconds);
    // The same copy made as durable as the repair makes its files: forced
    // to the disk (sync with names forces those files).
    fs::remove_all(copies + "/cp");
    fs::create_directories(copies + "/cp");
    f.cp_synced =
        std::min(f.cp_synced, run({"/bin/sh", "-c", "cp \"$@\" \"$0\" && cd \"$0\" && sync ./* .",
                                   copies + "/cp", area + ".sqd", area + ".sqi", area + ".sql"},
                                  "", 0)
                                  .seconds);
    fs::remove_all(copies + "/cp");
    f.repair = std::min(f.repair, run({programs.sqrepair, "-q", area}, "", 0).seconds);
    // The repair ends by checking what it wrote as sqcheck does: a check of
    // the repaired base, less starting a program, is what the proof costs.
    f.proof = std::min(f.proof, run({programs.sqcheck, "-q", area}, "", 0).seconds);
  }
  f.repair_kb =
      peak_memory_kb({programs.sqrepair, "-q", damaged_copy(base, copies)}, programs.work);
  fs::remove_all(copies);
  return f;
}

void print(const std::string& title, const std::string& base, const Figures& f,
           double check_goal = 1.5) {
  auto size = fs::file_size(base + ".sqd") + fs::file_size(base + ".sqi");
  std::printf("\n%s, %llu MiB\n", title.c_str(), static_cast<unsigned long long>(size >> 20));
  std::printf("  %-58s %9.3f x    (sqcheck %.3f, cat %.3f; goal <= %.1f)\n", "sqcheck / cat",
              f.check / f.cat, f.check, f.cat, check_goal);
  std::printf("  %-58s %9.3f x    (sqrepair %.3f, cat %.3f; goal <= 1.5)\n",
              "sqrepair, the sound base / cat", f.repair_sound / f.cat, f.repair_sound, f.cat);
  std::printf("  %-58s %9.3f x    (sqrepair %.3f, cp and sync %.3f; goal <= 3)\n",
              "sqrepair, damaged copy / cp and sync", f.repair / f.cp_synced, f.repair,
              f.cp_synced);
  std::printf("  %-58s %9.1f %%    (a check of the repaired base %.3f)\n",
              "  the proof's share: sqcheck of the result / sqrepair", 100.0 * f.proof / f.repair,
              f.proof);
  std::printf("  %-58s %9.3f x    (sqrepair %.3f, cp %.3f)\n",
              "  the same against cp alone, nothing forced to the disk", f.repair / f.cp, f.repair,
              f.cp);
  std::printf("  %-58s %9ld KiB\n", "peak memory of sqcheck", f.check_kb);
  std::printf("  %-58s %9ld KiB\n", "peak memory of sqrepair", f.repair_kb);
}

// The growth of peak memory from one base to another, per item added.
void print_growth(const char* what, const Figures& from, const Figures& to, double items,
                  int goal) {
  std::printf("  %-58s %9.1f bytes (sqrepair %.1f; goal <= %d)\n", what,
              static_cast<double>(to.check_kb - from.check_kb) * 1024.0 / items,
              static_cast<double>(to.repair_kb - from.repair_kb) * 1024.0 / items, goal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SQCHECK SQREPAIR WORK_DIR [REPEATS]\n", argv[0]);
    return 2;
  }
  Programs programs{fs::absolute(argv[1]), fs::absolute(argv[2]), fs::absolute(argv[3]),
                    argc > 4 ? std::atoi(argv[4]) : 3};
  fs::create_directories(programs.work);
  // The base of 1,000,000 messages is left out with BENCH_LARGE=0.
  const char* large_wanted = std::getenv("BENCH_LARGE");
  bool large = large_wanted == nullptr || std::string(large_wanted) != "0";
  std::printf("\nsqcheck and sqrepair: best of %d, warm cache, times in seconds\n",
              programs.repeats);
  if (fs::exists("/usr/bin/time")) {
    long empty =
        peak_memory_kb({programs.sqcheck, make_base(programs.work, 0), "-e"}, programs.work);
    std::printf("  %-58s %9ld KiB\n", "peak memory of sqcheck, empty base", empty);
  } else {
    std::printf("  peak memory: not measured (needs /usr/bin/time, package time)\n");
  }

  Figures half;
  if (!large) {
    half = measure(programs, make_base(programs.work, 50000));
  }
  std::string hundred = make_base(programs.work, 100000);
  Figures base = measure(programs, hundred);
  print("100,000 messages", hundred, base, 1.2);
  // The same base with three million free frames more, as one whose
  // messages were mostly deleted: what a frame costs, not a byte. Its free
  // chain in the order of the file, backwards, and in no order; and ten
  // million free frames backwards.
  constexpr std::uint32_t kFreeFrames = 3000000;
  std::string freed = with_free_frames(hundred, kFreeFrames, ChainOrder::kFileOrder);
  Figures free_figures = measure(programs, freed);
  print("100,000 messages and 3,000,000 free frames", freed, free_figures);
  std::string reversed = with_free_frames(hundred, kFreeFrames, ChainOrder::kReversed);
  Figures reversed_figures = measure(programs, reversed);
  print("the same, the free chain backwards", reversed, reversed_figures);
  std::string shuffled = with_free_frames(hundred, kFreeFrames, ChainOrder::kShuffled);
  Figures shuffled_figures = measure(programs, shuffled);
  print("the same, the free chain in no order", shuffled, shuffled_figures);
  constexpr std::uint32_t kManyFreeFrames = 10000000;
  std::string many = with_free_frames(hundred, kManyFreeFrames, ChainOrder::kReversed);
  Figures many_figures = measure(programs, many);
  print("100,000 messages and 10,000,000 free frames, backwards", many, many_figures);
  Figures million;
  std::string millionth;
  if (large) {
    millionth = make_base(programs.work, 1000000);
    million = measure(programs, millionth);
    print("1,000,000 messages", millionth, million);
  }

  // Tables grow by 2 MiB blocks, in huge pages where the system has them:
  // over 900,000 messages that is fine enough, over 50,000 it is not.
  std::printf("\nmemory, sqcheck (and sqrepair), from the growth of peak memory\n");
  print_growth("per free frame, 3,000,000 more, in file order", base, free_figures, kFreeFrames, 8);
  print_growth("per free frame, 3,000,000 more, backwards", base, reversed_figures, kFreeFrames, 8);
  print_growth("per free frame, 3,000,000 more, in no order", base, shuffled_figures, kFreeFrames,
               8);
  print_growth("per free frame, 10,000,000 more, backwards", base, many_figures, kManyFreeFrames,
               8);
  if (large) {
    print_growth("per message, 100,000 to 1,000,000 messages", base, million, 900000, 32);
  } else {
    print_growth("per message, 50,000 to 100,000 (in 2 MiB steps: coarse)", half, base, 50000, 32);
  }
  return 0;
}
