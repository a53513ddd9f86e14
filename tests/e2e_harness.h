// Runs the built areareap in a temporary installation: a squish.cfg, area
// files, and check and fix programs that record their arguments and answer
// with the status chosen for each area.
#ifndef AREAREAP_TESTS_E2E_HARNESS_H_
#define AREAREAP_TESTS_E2E_HARNESS_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "test_dir.h"
#include "without_name.h"

namespace areareap {

// The line end the program writes to its files and consoles.
#ifdef _WIN32
inline constexpr char kTextLineEnd[] = "\r\n";
#else
inline constexpr char kTextLineEnd[] = "\n";
#endif

struct RunOutput {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when the run was ended by a signal
  int signal = 0;
};

// What the check program does for an area: exit with a status, or one of
// these.
constexpr int kCheckSleeps = -1;           // sleeps until killed
constexpr int kCheckInterruptsShell = -2;  // the interpreter running it gets SIGINT
// Dies of the signal (POSIX; on Windows, exits with an access violation's
// status); with kChildDies, a program it runs dies of it and the check exits
// as a shell does then, with 128 and the signal.
constexpr int kDiesOfSignal = 1000;
constexpr int kChildDies = 2000;

class Installation {
 public:
  Installation();

  // The check program is bin/basechk.exe (found on PATH by default), the fix
  // program bin/fix. Areas answer 0 to both unless told otherwise. The data
  // file is PATH + `data_extension`; none is made when that is empty.
  void add_area(const std::string& path, int check_status = 0, int fix_status = 0,
                const std::string& data_extension = ".SQD") const;
  void write_config(const std::string& text) const { dir.write("squish.cfg", text); }

  // Runs areareap in the installation with these arguments. `while_running`
  // is called with the run's process group while it runs.
  RunOutput run(const std::vector<std::string>& args,
                const std::function<void(pid_t)>& while_running = {}) const;

  // Runs another program in the installation the same way.
  RunOutput run_program(const std::string& program, const std::vector<std::string>& args,
                        const std::function<void(pid_t)>& while_running = {}) const;

  // The program itself, or, for a run as "nobody" under root, a copy in the
  // installation's bin: the build tree may lie where that user cannot
  // reach (a clone under a private temporary directory).
  std::string reachable(const std::string& program) const;

  // The calls the check and fix programs received, one line each:
  // "check [path] [-e]", "fix [path]".
  std::vector<std::string> calls() const;

  // The log with the time of each line's prefix replaced by "<time>", after
  // checking that it has the prefix's shape, and line ends as LF.
  std::string log(const std::string& name) const;

  TestDir dir;
  // For the next runs (POSIX): the largest file the run may write (the
  // limit a full disk sets, with SIGXFSZ ignored), or -1 for none; and
  // whether the run starts with standard error closed.
  long long file_size_limit = -1;
  bool close_stderr = false;
  // The most address space the run may take, or -1 for no limit.
  long long address_space_limit = -1;
  // Run as the unprivileged user "nobody" where the tests run as root, so
  // that file modes hold for the run as they do for a sysop's nightly user.
  bool unprivileged = false;

 private:
  TestDir scratch_;
};

#ifndef _WIN32
// For a run's `while_running`: a run still going after `seconds` is killed,
// and the test fails rather than hangs.
std::function<void(pid_t)> within_seconds(int seconds);
#else
// Runs `command` (a whole command line, cmd.exe's own included) in
// `directory` and waits for it: its exit status, or -1 when it could not
// be started.
long run_command_line(std::string command, const std::string& directory);
#endif

}  // namespace areareap

#endif  // AREAREAP_TESTS_E2E_HARNESS_H_
