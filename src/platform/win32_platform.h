// The Windows platform, one file per concern: processes
// (process_win32.cpp), files (files_win32.cpp), locks (lock_win32.cpp), clock
// and console (console_win32.cpp). Private to src/platform.
#ifndef AREAREAP_PLATFORM_WIN32_PLATFORM_H_
#define AREAREAP_PLATFORM_WIN32_PLATFORM_H_

#include <windows.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace areareap {

// Takes the lock on the first byte of the file without waiting
// (lock_win32.cpp): 0, EAGAIN while another program holds a conflicting
// one, or an error code.
int lock_first_byte(HANDLE file, LockKind kind);
int unlock_first_byte(HANDLE file);

class Win32Platform : public Platform {
 public:
  int run_command(const std::string& line) override;
  bool cannot_start(int status) override;
  bool died(int status) override;
  int quote_argument(std::string_view word, std::string& out) override;
  int quote_batch_name(std::string_view name, std::string& out) override;
  int unquote_batch_name(std::string_view name, std::string& out) override;
  void find_names(const std::string& name, std::vector<std::string>& found) override;
  OpenResult open(const std::string& name, OpenMode mode) override;
  int rename(const std::string& from, const std::string& to) override;
  int identity(const std::string& name, FileId& id) override;
  int link(const std::string& existing, const std::string& name) override;
  int remove(const std::string& name) override;
  int remove_same(const std::string& name, const FileId& id) override;
  int sync_directory(const std::string& directory) override;
  int free_space(const std::string& directory, std::uint64_t& bytes) override;
  std::tm local_time() override;
  void sleep_ms(unsigned milliseconds) override;
  std::string error_text(int error) override;
  void write_stdout(std::string_view text) override;
  void put_stderr(std::string_view text) override;
};

}  // namespace areareap

#endif  // AREAREAP_PLATFORM_WIN32_PLATFORM_H_
