// Writes the message bases of the example installation, fresh, into the
// current directory: two sound areas, one damaged that sqrepair can salvage,
// and one whose data file is not a file at all.
#include <filesystem>
#include <fstream>
#include <string>

#include "squish/writer/base_writer.h"

namespace {

namespace fs = std::filesystem;
using areareap::squish::BaseFiles;
using areareap::squish::BaseWriter;
using areareap::squish::make_message;

void write_files(const std::string& path, const BaseFiles& files, bool lower) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path + (lower ? ".sqd" : ".SQD"), std::ios::binary) << files.data;
  std::ofstream(path + (lower ? ".sqi" : ".SQI"), std::ios::binary) << files.index;
  std::ofstream(path + (lower ? ".sql" : ".SQL"), std::ios::binary) << files.lastread;
}

BaseWriter area(const char* topic, int count) {
  BaseWriter writer;
  const std::string kludges = "\x01MSGID: 1:234/5 5f1e2d3c\x01PID: example";
  for (int i = 1; i <= count; ++i) {
    std::string subject = std::string(topic) + " #" + std::to_string(i);
    writer.add(make_message("Sysop", i % 3 == 0 ? "All" : "Joe Sysop", subject,
                            "Text of " + subject + ".\r--- example\r", kludges));
  }
  return writer;
}

}  // namespace

int main() {
  BaseWriter sysop = area("Sysop talk", 6);
  sysop.remove(2);
  write_files("msgs/fido/sysop", sysop.files({0, 5}), false);
  write_files("msgs/fido/tech", area("Tech", 4).files({3}), true);

  // A crash while the tosser appended: the data file ends inside the last
  // message, and one frame header was overwritten.
  BaseFiles chat = area("Chat", 5).files({4});
  chat.data.resize(chat.data.size() - 7);
  constexpr std::size_t kSubjectInFrame = 104;
  std::size_t third = chat.data.find("Chat #3") - kSubjectInFrame;  // its frame
  chat.data.replace(third, 28, std::string(28, '\0'));
  write_files("msgs/local/chat", chat, false);

  // A restore that went wrong left a directory where the data file belongs.
  fs::create_directories("msgs/ancient/talk.SQD");
  return 0;
}
