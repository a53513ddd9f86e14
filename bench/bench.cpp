// `make bench`: what a run costs against the floor of starting the check
// program that many times, at 1,000 and 10,000 areas. Not a test: it prints
// ratios measured in one run and asserts nothing.
//
// usage: areareap_bench AREAREAP WORK_DIR [REPEATS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "measure.h"

// Times the areareap program against simpler ways of doing the same work and prints each result as
// a ratio. main builds installations under the work directory through make_installation, or takes
// them over from an earlier run, then measures the program with run and its rivals with spawn_loop
// or run, keeping the fastest of several repeats through best_of. Because run starts programs
// inside the installation's directory, the configuration can name its areas by relative paths. An
// unexpected exit status from a run that states one ends the whole benchmark, so a ratio is
// printed only after its runs ended as expected.
extern char** environ;

namespace {

using areareap::bench::Measure;
using areareap::bench::run;

namespace fs = std::filesystem;

// The floor: this process starting `program` with these arguments once per
// area, directly, as tightly as it can.
double spawn_loop(const std::vector<std::string>& args, int count) {
  std::vector<char*> argv;
  for (const std::string& a : args) {
    // The pointers borrow the strings in args, so args must stay alive and unchanged until the
    // last child has started. The cast only satisfies the signature of posix_spawn, which does not
    // write to the strings.
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  // The clock starts once the argument vector is ready, so only starting and waiting are counted.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    pid_t pid = 0;
    // Unlike posix_spawnp, this does no PATH lookup, so args[0] has to be a path such as
    // /bin/true.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      std::exit(1);
    }
    int status = 0;
    // Each child is reaped before the next one starts, so the loop is strictly sequential. The
    // exit status is not looked at, which lets /bin/false serve as well as /bin/true.
    while (waitpid(pid, &status, 0) < 0) {
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double best_of(int repeats, const std::function<double()>& measure) {
  // Larger than any real time, so the first measurement replaces it.
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    best = std::min(best, measure());
  }
  return best;
}

void touch(const std::string& name) {
  std::ofstream(name).put('\n');
}

// An installation of `count` areas, all in one directory msgs/, with data
// files in upper or lower case, and `padding` other files beside them.
std::string make_installation(const std::string& root, int count, bool lower, int padding) {
  // All three parameters go into the name, so different layouts never share a directory: 1,000
  // lower-case areas with 39,000 other files give "1000-lower-39000".
  std::string dir = root + "/" + std::to_string(count) + (lower ? "-lower" : "-exact") + "-" +
                    std::to_string(padding);
  // An existing squish.cfg means the directory is used again as it stands; after changing what is
  // generated here, the work directory has to be emptied.
  if (fs::exists(dir + "/squish.cfg")) {
    return dir;
  }
  fs::create_directories(dir + "/msgs");
  std::ofstream cfg(dir + "/squish.cfg");
  cfg << "; generated for the benchmark\nAddress 1:234/5\n";
  for (int i = 0; i < count; ++i) {
    std::string path = "msgs/area" + std::to_string(i);
    // The path is relative to the installation and carries no extension, so the configuration
    // reads the same for both letter cases.
    cfg << "EchoArea AREA." << i << "\t" << path << "  -$ 1:234/1\n";
    touch(dir + "/" + path + (lower ? ".sqd" : ".SQD"));
  }
  for (int i = 0; i < padding; ++i) {
    touch(dir + "/msgs/other" + std::to_string(i) + ".sqi");
  }
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s AREAREAP WORK_DIR [REPEATS]\n", argv[0]);
    return 2;
  }
  // Made absolute because run changes the current directory before it starts the program; a
  // relative path would then be looked up inside the installation.
  std::string areareap = fs::absolute(argv[1]);
  std::string work = fs::absolute(argv[2]);
  int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
  fs::create_directories(work);
  const std::string sound = "/bin/true";
  const std::string bad = "/bin/false";
  std::printf("areareap benchmark: best of %d, times in seconds\n", repeats);

  for (int count : {1000, 10000}) {
    std::printf("\n%d areas in one directory\n", count);
    for (bool lower : {false, true}) {
      std::string dir = make_installation(work, count, lower, 0);
      for (const std::string& check : {sound, bad}) {
        double tool = best_of(repeats, [&] {
          // With /bin/false every check fails and the program is expected to end with status 2;
          // with /bin/true it must end with 0.
          return run({areareap, "-e32767", "-i", check, "-b", "reaper.cmd"}, dir,
                     check == sound ? 0 : 2)
              .seconds;
        });
        double floor = best_of(repeats, [&] {
          return spawn_loop({check, "msgs/area1", "-e"}, count);
        });
        std::string what = std::string("run / floor, ") +
                           (check == sound ? "all sound" : "all bad") +
                           (lower ? ", lower-case .sqd" : ", exact-case .SQD");
        std::printf("  %-58s %9.3f x    (run %.3f, floor %.3f; goal <= 1.10)\n", what.c_str(),
                    tool / floor, tool, floor);
      }
    }
    // A check program that needs the shell (a redirection) against a loop
    // that starts /bin/sh -c with the same line.
    std::string dir = make_installation(work, count, false, 0);
    double tool = best_of(repeats, [&] {
      return run({areareap, "-i", "/bin/true >/dev/null", "-b", "reaper.cmd"}, dir, 0).seconds;
    });
    double floor = best_of(repeats, [&] {
      // The shell takes a redirection anywhere in a command, so the words after /dev/null are
      // still arguments of /bin/true.
      return spawn_loop({"/bin/sh", "-c", "/bin/true >/dev/null msgs/area1 -e"}, count);
    });
    std::printf("  %-58s %9.3f x    (run %.3f, floor %.3f; goal <= 1.10)\n",
                "run / floor, through the shell", tool / floor, tool, floor);

    // What a sysop would write instead.
    std::ofstream(dir + "/reap.sh")
        << "while read -r kw tag path rest; do\n"
           "  case $kw in [Ee][Cc][Hh][Oo][Aa][Rr][Ee][Aa]) ;; *) continue ;; esac\n"
           "  [ -n \"$path\" ] && [ -e \"$path.SQD\" ] || continue\n"
           "  /bin/true \"$path\" -e || echo \"del $path.SQB\" >>reaper.cmd\n"
           "done <squish.cfg\n";
    double direct = best_of(repeats, [&] {
      return run({areareap, "-i", sound, "-b", "reaper.cmd"}, dir, 0).seconds;
    });
    // No status is given, so run accepts whatever the script ends with. The script looks only for
    // .SQD, which is why dir is the exact-case installation.
    double script = best_of(repeats, [&] { return run({"/bin/sh", "reap.sh"}, dir).seconds; });
    // Here the rival is on top: a script time of 3 s against 1 s prints 3.000, and a larger figure
    // is better for areareap.
    std::printf("  %-58s %9.3f x    (script %.3f, areareap %.3f)\n",
                "speed-up over a shell script (while read)", script / direct, script, direct);
  }

  // The letter-case fallback in a directory of 40,000 files.
  {
    const int count = 1000;
    // The areas' own data files count towards the total: 1,000 of them and 39,000 others make
    // 40,000.
    const int padding = 40000 - count;
    std::string exact = make_installation(work, count, false, padding);
    std::string lower = make_installation(work, count, true, padding);
    double t_exact = best_of(repeats, [&] {
      return run({areareap, "-i", sound, "-b", "reaper.cmd"}, exact, 0).seconds;
    });
    double t_lower = best_of(repeats, [&] {
      return run({areareap, "-i", sound, "-b", "reaper.cmd"}, lower, 0).seconds;
    });
    std::printf("\n1,000 areas in a directory of 40,000 files\n");
    std::printf("  %-58s %9.3f x    (lower %.3f, exact %.3f; goal ~ 1)\n",
                "lower-case .sqd / exact-case .SQD", t_lower / t_exact, t_lower, t_exact);
  }

  // Scanning a large configuration whose areas are not present: every line
  // is read and split, every echo area tested for its data file.
  std::printf("\nconfiguration scan, no data files present\n");
  for (int lines : {10000, 1000000}) {
    std::string dir = work + "/scan-" + std::to_string(lines);
    if (!fs::exists(dir + "/squish.cfg")) {
      fs::create_directories(dir + "/msgs");
      std::ofstream cfg(dir + "/squish.cfg");
      for (int i = 0; i < lines; ++i) {
        // Of every four lines two are echo areas, one is a comment and one a Route line, so 10,000
        // lines hold 5,000 areas. The two area forms differ in keyword case, leading blanks,
        // separators and relative or absolute path.
        switch (i % 4) {
          case 0:
            cfg << "EchoArea AREA." << i << "  msgs/area" << i << "  -$ 1:234/1 1:234/2\n";
            break;
          case 1:
            cfg << "; a comment line of the kind sysops keep, " << i << "\n";
            break;
          case 2:
            cfg << "  echoarea\tLOWER." << i << "\t/var/fido/none/area" << i << "\n";
            break;
          default:
            cfg << "Route crash 1:234/" << i << " 1:234/" << i << ".*\n";
            break;
        }
      }
    }
    // Written out instead of using best_of, which passes on only a time: here the lowest time and
    // the highest memory are kept, possibly from different repeats.
    double tool = 1e30;
    long rss = 0;
    for (int i = 0; i < repeats; ++i) {
      Measure m = run({areareap, "-b", "reaper.cmd"}, dir, 0);
      tool = std::min(tool, m.seconds);
      rss = std::max(rss, m.max_rss_kb);
    }
    // The C locale keeps multibyte character handling out of grep's time. Its output goes to a
    // real file in dir, since with /dev/null it could stop at the first match and not read the
    // whole configuration.
    double grep = best_of(repeats, [&] {
      return run({"/usr/bin/env", "LC_ALL=C", "grep", "-ci", "^[[:space:]]*echoarea", "squish.cfg"},
                 dir, -1, "grep.out")
          .seconds;
    });
    std::printf(
        "  %-58s %9.3f x    (areareap %.3f, grep %.3f; goal <= 1.5)\n",
        (std::to_string(lines) + " lines (half of them echo areas): areareap / grep").c_str(),
        tool / grep, tool, grep);
    std::printf("  %-58s %9ld KiB\n", "  peak memory of the run", rss);
  }
  return 0;
}
