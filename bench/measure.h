// Running a program for the benchmarks: its time and its peak memory.
#ifndef AREAREAP_BENCH_MEASURE_H_
#define AREAREAP_BENCH_MEASURE_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace areareap::bench {

struct Measure {
  double seconds = 0;
  long max_rss_kb = 0;
};

// Starts args[0] (a path, or a name looked up in PATH) with the given
// arguments, in `dir` when one is given, its output to `output` and its
// messages to /dev/null; waits, and returns its time and peak memory. Exits
// when it cannot start, dies, or ends with another status than
// `expect_status` (when that is not -1).
inline Measure run(const std::vector<std::string>& args, const std::string& dir = "",
                   int expect_status = -1, const char* output = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::string old = std::filesystem::current_path();
  if (!dir.empty()) {
    std::filesystem::current_path(dir);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // GNU grep stops at the first match when its output is /dev/null.
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  std::filesystem::current_path(old);
  if (!WIFEXITED(status) || (expect_status >= 0 && WEXITSTATUS(status) != expect_status)) {
    std::fprintf(stderr, "%s ended with status %d\n", args[0].c_str(), status);
    std::exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

}  // namespace areareap::bench

#endif  // AREAREAP_BENCH_MEASURE_H_
