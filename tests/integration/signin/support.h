// Helpers of the sign-in integration tests: scratch directories, lock-file ages, the helper
// program (signin_test_tool) and the command-line keyring tool. Test code; one thread.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/process.h"

namespace signin_test {

namespace fs = std::filesystem;

// A fresh directory for one test, inside the run directory of tests/support/services.
inline fs::path scratch_dir(const std::string& name) {
  static std::atomic<int> counter{0};
  const char* run = std::getenv("VELKO_SERVICES_RUN");
  fs::path base = run && *run ? fs::path(run) : fs::temp_directory_path();
  fs::path dir =
      base / ("signin-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Creates (or touches) a file whose modification time lies `offset` from now.
inline void file_with_age(const fs::path& path, std::chrono::seconds age) {
  if (!fs::exists(path)) std::ofstream(path) << "4242\n";
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= static_cast<time_t>(age.count());
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct ProcResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline ProcResult run(const std::vector<std::string>& argv,
                      std::vector<std::pair<std::string, std::string>> env = {}) {
  proc::Options options;
  options.in = proc::In::Empty;
  options.out = proc::Out::Capture;
  options.err = proc::Out::Capture;
  options.env = std::move(env);
  auto finished = proc::run(argv, options);
  ProcResult r;
  if (!finished) {
    r.err = finished.error();
    return r;
  }
  r.exit_code = finished->exited ? finished->exit_code : -1;
  r.out = finished->out;
  r.err = finished->err;
  return r;
}

inline ProcResult tool(const std::vector<std::string>& args,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
  std::vector<std::string> argv{SIGNIN_TEST_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, std::move(env));
}

// A session bus address with nothing behind it.
inline std::string dead_bus_address() {
  return "unix:path=" + (scratch_dir("nobus") / "bus").string();
}

// secret-tool store with the text on standard input.
inline ProcResult secret_tool_store(const std::string& service, const std::string& user,
                                    const std::string& text) {
  return run({"bash", "-c",
              "printf %s \"$1\" | secret-tool store --label=x service \"$2\" username \"$3\" "
              "target default",
              "_", text, service, user});
}

inline ProcResult secret_tool_lookup(const std::string& service, const std::string& user) {
  return run({"secret-tool", "lookup", "service", service, "username", user, "target", "default"});
}

// How many items match the three lookup attributes (secret-tool prints "[/path]" per item).
inline int keyring_items(const std::string& service, const std::string& user) {
  ProcResult r = run({"secret-tool", "search", "--all", "service", service, "username", user,
                      "target", "default"});
  int n = 0;
  std::size_t start = 0;
  std::string all = r.out + "\n" + r.err;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    if (all.compare(start, 2, "[/") == 0) ++n;
    start = end + 1;
  }
  return n;
}

}  // namespace signin_test
