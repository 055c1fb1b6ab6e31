// Fake outside programs for the command tests: scripts on a private search path that append
// what they were called with to a record file, the parser of that file, and a wait for programs
// that run on their own. Header only; any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace velko_test {

namespace fs = std::filesystem;
using Record = std::vector<std::string>;

// The line that closes each call's record.
inline constexpr const char* RECORD_END = "<<end>>";

// A program that appends its arguments to $VELKO_FAKE_RECORD, one per line and closed by the end
// line, then runs tail. With with_name, its own file name comes first.
inline std::string recording_program(bool with_name, const std::string& tail = "exit 0") {
  std::string s = "#!/bin/sh\n{\n";
  if (with_name) s += "  printf '%s\\n' \"${0##*/}\"\n";
  s += "  for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n  printf '%s\\n' '";
  s += RECORD_END;
  s += "'\n} >> \"$VELKO_FAKE_RECORD\"\n" + tail + "\n";
  return s;
}

inline void write_executable(const fs::path& path, const std::string& body) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// Every complete call in a record file; a call still being written is left out.
inline std::vector<Record> read_records(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<Record> out;
  Record current;
  for (std::string line; std::getline(in, line);) {
    if (line == RECORD_END) {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return out;
}

inline void clear_records(const fs::path& file) { std::ofstream(file, std::ios::trunc); }

// Started programs run on their own: polls until done() holds, at most timeout (a guard against
// a hang, not a timing check). Gives the last answer of done().
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace velko_test
