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
#include <string>
#include <vector>

#include "measure.h"
#include "squish/base_writer.h"
#include "squish/format.h"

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

// A base of `count` messages of about 1,500 bytes, every tenth deleted
// again so that the free chain is long too. Written by a child process: the
// peak memory of a program this one starts counts this process's own, and
// the base is written in memory first.
std::string make_base(const std::string& work, int count) {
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
    text += "A line of an echomail message, of the length they mostly have here.\r";
  }
  for (int i = 0; i < count; ++i) {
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

// A copy of `base` with `count` free frames of no length appended to its
// data file and to its free chain, as a base whose messages were mostly
// deleted has them.
std::string with_free_frames(const std::string& base, std::uint32_t count) {
  namespace sq = areareap::squish;
  std::string area = base + "-free";
  if (fs::exists(area + ".sqd")) {
    return area;
  }
  std::ifstream in(base + ".sqd", std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto at = [&](std::size_t offset) { return reinterpret_cast<std::uint8_t*>(&data[offset]); };
  sq::BaseHeader header = sq::decode_base_header(at(0));
  auto first = static_cast<std::uint32_t>(data.size());
  data.resize(data.size() + std::size_t{count} * sq::kFrameHeaderSize);
  std::uint32_t prev = header.last_free_frame;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t offset = first + i * sq::kFrameHeaderSize;
    sq::FrameHeader frame;
    frame.frame_type = sq::kFrameFree;
    frame.prev_frame = prev;
    frame.next_frame = i + 1 == count ? 0 : offset + sq::kFrameHeaderSize;
    sq::encode_frame_header(frame, at(offset));
    prev = offset;
  }
  if (header.last_free_frame != 0) {
    sq::FrameHeader tail = sq::decode_frame_header(at(header.last_free_frame));
    tail.next_frame = first;
    sq::encode_frame_header(tail, at(header.last_free_frame));
  } else {
    header.free_frame = first;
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

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SQCHECK SQREPAIR WORK_DIR [REPEATS]\n", argv[0]);
    return 2;
  }
  std::string sqcheck = fs::absolute(argv[1]);
  std::string sqrepair = fs::absolute(argv[2]);
  std::string work = fs::absolute(argv[3]);
  int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
  fs::create_directories(work);
  std::printf("\nsqcheck benchmark: best of %d, warm cache, times in seconds\n", repeats);

  std::string empty = make_base(work, 0);
  std::string half = make_base(work, 50000);
  std::string large = make_base(work, 100000);
  auto size = fs::file_size(large + ".sqd") + fs::file_size(large + ".sqi");
  run({"cat", large + ".sqd", large + ".sqi"}, "", 0);  // warm the cache
  Measure cat = best_of(repeats, {"cat", large + ".sqd", large + ".sqi"}, 0);
  Measure check = best_of(repeats, {sqcheck, large, "-e"}, 0);
  long rss_large = peak_memory_kb({sqcheck, large, "-e"}, work);
  long rss_half = peak_memory_kb({sqcheck, half, "-e"}, work);
  long rss_empty = peak_memory_kb({sqcheck, empty, "-e"}, work);
  std::printf("  %-58s %9.3f x    (sqcheck %.3f, cat %.3f; goal <= 2, aim 1.5)\n",
              ("100,000 messages, " + std::to_string(size >> 20) + " MiB: sqcheck / cat").c_str(),
              check.seconds / cat.seconds, check.seconds, cat.seconds);
  if (rss_large < 0) {
    std::printf("  peak memory: not measured (needs /usr/bin/time, package time)\n");
  }
  std::printf("  %-58s %9ld KiB\n", "  peak memory, 100,000 messages", rss_large);
  std::printf("  %-58s %9ld KiB\n", "  peak memory, 50,000 messages", rss_half);
  std::printf("  %-58s %9ld KiB\n", "  peak memory, empty base", rss_empty);
  // Every tenth message was deleted again: 45,000 more messages (and 5,000
  // more free frames) from the smaller base to the larger.
  std::printf("  %-58s %9.1f bytes (goal <= 32)\n", "  memory per message, 50,000 to 100,000",
              static_cast<double>(rss_large - rss_half) * 1024.0 / 45000.0);
  // The same base with a million free frames more, as one whose messages
  // were mostly deleted: what each frame of any kind costs.
  constexpr std::uint32_t kFreeFrames = 1000000;
  std::string freed = with_free_frames(large, kFreeFrames);
  long rss_freed = peak_memory_kb({sqcheck, freed, "-e"}, work);
  std::printf("  %-58s %9ld KiB\n", "  peak memory, the same and 1,000,000 free frames", rss_freed);
  std::printf("  %-58s %9.1f bytes (goal <= 32)\n", "  memory per free frame",
              static_cast<double>(rss_freed - rss_large) * 1024.0 / kFreeFrames);

  // The repair, of a damaged copy made afresh before each run.
  std::printf("\nsqrepair benchmark: best of %d, warm cache, times in seconds\n", repeats);
  std::string copies = work + "/copies";
  auto damaged_copy = [&](const std::string& base) {
    fs::remove_all(copies);
    fs::create_directories(copies);
    std::string area = copies + "/" + fs::path(base).filename().string();
    for (const char* ext : {".sqd", ".sqi", ".sql"}) {
      fs::copy_file(base + ext, area + ext);
    }
    // Cut short in its last message, as by a crash while appending.
    fs::resize_file(area + ".sqd", fs::file_size(area + ".sqd") - 100);
    return area;
  };
  double cp = 1e30;
  double cp_synced = 1e30;
  double repair = 1e30;
  double proof = 1e30;
  for (int i = 0; i < repeats; ++i) {
    std::string area = damaged_copy(large);
    fs::create_directories(copies + "/cp");
    cp = std::min(
        cp,
        run({"cp", area + ".sqd", area + ".sqi", area + ".sql", copies + "/cp/"}, "", 0).seconds);
    // The same copy made as durable as the repair makes its files: forced
    // to the disk (sync with names forces those files).
    fs::remove_all(copies + "/cp");
    fs::create_directories(copies + "/cp");
    cp_synced =
        std::min(cp_synced, run({"/bin/sh", "-c", "cp \"$@\" \"$0\" && cd \"$0\" && sync ./* .",
                                 copies + "/cp", area + ".sqd", area + ".sqi", area + ".sql"},
                                "", 0)
                                .seconds);
    repair = std::min(repair, run({sqrepair, "-q", area}, "", 0).seconds);
    // The repair ends by checking what it wrote as sqcheck does: a check of
    // the repaired base, less starting a program, is what the proof costs.
    proof = std::min(proof, run({sqcheck, "-q", area}, "", 0).seconds);
  }
  // The repair copies the base to its backups and writes it anew over the
  // originals, each forced to the disk: two durable writes of the base; then
  // it reads the base it wrote once more to prove it.
  std::printf("  %-58s %9.3f x    (sqrepair %.3f, cp and sync %.3f; goal <= 3)\n",
              "100,000 messages, damaged: sqrepair / cp and sync", repair / cp_synced, repair,
              cp_synced);
  std::printf("  %-58s %9.1f %%    (a check of the repaired base %.3f)\n",
              "  the proof's share: sqcheck of the result / sqrepair", 100.0 * proof / repair,
              proof);
  std::printf("  %-58s %9.3f x    (sqrepair %.3f, cp %.3f)\n",
              "  the same against cp alone, nothing forced to the disk", repair / cp, repair, cp);
  if (rss_large >= 0) {
    long repair_large = peak_memory_kb({sqrepair, "-q", damaged_copy(large)}, work);
    long repair_half = peak_memory_kb({sqrepair, "-q", damaged_copy(half)}, work);
    std::printf("  %-58s %9ld KiB\n", "  peak memory, 100,000 messages", repair_large);
    std::printf("  %-58s %9ld KiB\n", "  peak memory, 50,000 messages", repair_half);
    std::printf("  %-58s %9.1f bytes (goal <= 64)\n", "  memory per message, 50,000 to 100,000",
                static_cast<double>(repair_large - repair_half) * 1024.0 / 45000.0);
  }
  fs::remove_all(copies);
  return 0;
}
