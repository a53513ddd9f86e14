// The check and fix programs of the end-to-end tests on Windows, as one
// program copied under both names: it records its arguments in the calls
// file beside its own directory and exits with the status written for the
// area ("PATH.chk" for a check, "PATH.fix" for a fix), 0 without one; for
// "crash" it ends as a program that an access violation stopped.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  char self[MAX_PATH];
  DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::filesystem::path program(std::string(self, n));
  bool fix = program.stem().string() == "fix";
  std::ofstream calls(program.parent_path().parent_path() / "calls",
                      std::ios::app | std::ios::binary);
  calls << (fix ? "fix" : "check");
  for (int i = 1; i < argc; ++i) {
    calls << " [" << argv[i] << "]";
  }
  calls << "\n";
  calls.close();
  if (argc < 2) {
    return 0;
  }
  std::ifstream status(std::string(argv[1]) + (fix ? ".fix" : ".chk"));
  std::string word;
  status >> word;
  if (word == "crash") {
    // Ends as a program that crashed does, with the exception's status.
    ::TerminateProcess(::GetCurrentProcess(), EXCEPTION_ACCESS_VIOLATION);
  }
  return std::atoi(word.c_str());
}
