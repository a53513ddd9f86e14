// A small installation on the fake platform, for runs of the whole program.
#ifndef AREAREAP_TESTS_FAKE_INSTALLATION_H_
#define AREAREAP_TESTS_FAKE_INSTALLATION_H_

#include <vector>

#include "areareap/run.h"
#include "fake_platform.h"

namespace areareap {

// Three areas: one sound, one the fix program repairs, one it cannot.
struct FakeInstallation {
  FakeInstallation() {
    platform.now.tm_mday = 18;
    platform.now.tm_mon = 11;
    platform.now.tm_hour = 21;
    platform.now.tm_min = 5;
    platform.now.tm_sec = 33;
    platform.files["squish.cfg"] =
        "EchoArea GOOD m/good\n"
        "EchoArea FIXED m/fixed\n"
        "EchoArea BAD m/bad\n";
    for (const char* area : {"m/good.SQD", "m/fixed.SQD", "m/bad.SQD"}) {
      platform.files[area] = "";
    }
    platform.command_status["check m/fixed -e"] = 1;
    platform.command_status["check m/bad -e"] = 1;
    platform.command_status["fix m/bad"] = 1;
  }

  // The clock stands at 18 Dec 21:05:33.
  int run_with(std::vector<const char*> args) {
    args.insert(args.begin(), "areareap");
    return run(static_cast<int>(args.size()), args.data(), platform);
  }
  int run_default() {
    return run_with({"-i", "check", "-f", "fix", "-l", "log", "-c", "squish.cfg"});
  }

  FakePlatform platform;
};

}  // namespace areareap

#endif  // AREAREAP_TESTS_FAKE_INSTALLATION_H_
