// Test harness for the remote-desktop commands: fake systemctl and pkexec on a private search
// path, fake engines, and a way to run a command task and wait for its answer. Every fake
// appends its name and arguments, one per line and closed by an end line, to the file named by
// VELKO_FAKE_RECORD; an engine also records the APPDIR it was given.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/shell/app.h"
#include "platform/shell/invoke.h"

namespace remote_test {

namespace fs = std::filesystem;
using shell::Json;
using Record = std::vector<std::string>;

inline const char* const RECORDING_PROGRAM = R"(#!/bin/sh
{
  printf '%s\n' "${0##*/}"
  for a in "$@"; do printf '%s\n' "$a"; done
  printf '%s\n' '<<end>>'
} >> "$VELKO_FAKE_RECORD"
exit 0
)";

inline void write_executable(const fs::path& path, const std::string& body) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// A fake engine that records its call, prints the bytes of stdout.txt beside it and exits with
// the given status.
inline void write_engine(const fs::path& path, const std::string& output, int status = 0) {
  fs::create_directories(path.parent_path());
  std::ofstream(path.parent_path() / "stdout.txt", std::ios::binary | std::ios::trunc) << output;
  write_executable(path, std::string(R"(#!/bin/sh
{
  printf '%s\n' engine "APPDIR=$APPDIR"
  for a in "$@"; do printf '%s\n' "$a"; done
  printf '%s\n' '<<end>>'
} >> "$VELKO_FAKE_RECORD"
cat "${0%/*}/stdout.txt"
echo "engine diagnostics" >&2
exit )") + std::to_string(status) +
                             "\n");
}

// One private folder for the whole test binary: fakes on PATH and the record file. Set up
// before any task runs, so no environment change races with a worker thread.
class FakeWorld : public ::testing::Environment {
 public:
  static fs::path root() { return s_root; }
  static fs::path bin() { return s_root / "bin"; }
  static fs::path record_file() { return s_root / "calls"; }

  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "velko-rd-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    s_root = templ;
    fs::create_directory(bin());
    write_executable(bin() / "systemctl", RECORDING_PROGRAM);
    write_executable(bin() / "pkexec", RECORDING_PROGRAM);
    std::string path = bin().string();
    if (const char* p = std::getenv("PATH")) path += std::string(":") + p;
    setenv("PATH", path.c_str(), 1);
    setenv("VELKO_FAKE_RECORD", record_file().c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(s_root, ec);
  }

  static void clear_records() { std::ofstream(record_file(), std::ios::trunc); }

  static std::vector<Record> records() {
    std::ifstream in(record_file(), std::ios::binary);
    std::vector<Record> out;
    Record current;
    std::string line;
    while (std::getline(in, line)) {
      if (line == "<<end>>") {
        out.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    return out;
  }

 private:
  static inline fs::path s_root;
};

// Starts a command task with a headless application and waits for its one answer: the JSON
// text of a value, or "error: " and the error text.
inline std::string answer_of(const std::string& command, Json payload,
                             const std::function<void(shell::Invoke)>& start) {
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  auto answered = promise->get_future();
  shell::Invoke call{command,
                     shell::Payload{std::move(payload)},
                     std::nullopt,
                     shell::App::headless(shell::Manifest{}, nullptr),
                     shell::make_reply([promise](shell::Answer a) { promise->set_value(a); }),
                     ""};
  start(std::move(call));
  // Only a guard against a hang: the fakes end at once.
  if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    return "<no answer>";
  }
  shell::Answer a = answered.get();
  return a.ok ? a.text : "error: " + a.text;
}

inline std::string answer_of(const std::string& command, Json payload,
                             runtime::Task (*task)(shell::Invoke)) {
  return answer_of(command, std::move(payload), [task](shell::Invoke c) { task(std::move(c)); });
}

// Places an engine in the first real candidate, the "engine" folder beside the test binary,
// and removes what it created when it goes.
class EngineBesideExecutable {
 public:
  explicit EngineBesideExecutable(fs::path exe_dir) : m_dir(std::move(exe_dir) / "engine") {
    m_created_dir = !fs::exists(m_dir);
    fs::create_directories(m_dir);
  }
  ~EngineBesideExecutable() {
    std::error_code ec;
    if (m_created_dir) {
      fs::remove_all(m_dir, ec);
    } else {
      fs::remove(path(), ec);
      fs::remove(m_dir / "stdout.txt", ec);
    }
  }
  EngineBesideExecutable(const EngineBesideExecutable&) = delete;
  EngineBesideExecutable& operator=(const EngineBesideExecutable&) = delete;

  fs::path path() const { return m_dir / "velkoremotedesktop"; }
  fs::path dir() const { return m_dir; }

 private:
  fs::path m_dir;
  bool m_created_dir = false;
};

}  // namespace remote_test
