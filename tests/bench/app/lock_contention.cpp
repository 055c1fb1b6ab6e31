// Device-lock throughput under contention: PROCS forked processes loop acquire + release on one
// lock directory for SECONDS and count their acquisitions. Prints one JSON object: processes,
// seconds, total acquisitions, acquisitions per second, the fewest and most by one process, and
// failures (a wait that ran out, or a file-system error).
//
//   lock_contention [PROCS [SECONDS]]      (defaults 16 and 2)
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/fd.h"
#include "shared-signin/src/dir.h"

namespace {

struct Count {
  long long acquired = 0;
  long long failed = 0;
};

Count hammer(const std::filesystem::path& dir, std::chrono::steady_clock::time_point start,
             std::chrono::duration<double> length) {
  Count c;
  // Everyone begins at the same moment.
  std::this_thread::sleep_until(start);
  while (std::chrono::steady_clock::now() - start < length) {
    auto lock = signin::acquire_device_lock(dir, std::chrono::seconds(30));
    if (!lock) {
      ++c.failed;
      continue;
    }
    lock->release();
    ++c.acquired;
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  int procs = argc > 1 ? std::atoi(argv[1]) : 16;
  double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
  if (procs < 1 || seconds <= 0) {
    std::fprintf(stderr, "usage: lock_contention [PROCS [SECONDS]]\n");
    return 64;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "velko-lock-contention.XXXXXX");
  if (!::mkdtemp(pattern.data())) {
    std::perror("lock_contention: mkdtemp");
    return 70;
  }
  std::filesystem::path dir = std::filesystem::path(pattern) / "signin";
  auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  std::chrono::duration<double> length(seconds);

  std::vector<std::pair<pid_t, velko::UniqueFd>> children;
  for (int i = 0; i < procs; ++i) {
    int fds[2];
    if (::pipe(fds) != 0) {
      std::perror("lock_contention: pipe");
      return 70;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("lock_contention: fork");
      return 70;
    }
    velko::UniqueFd read_end(fds[0]), write_end(fds[1]);
    if (pid == 0) {
      read_end.reset();
      Count c = hammer(dir, start, length);
      (void)velko::write_all(write_end.get(),
                             std::string_view(reinterpret_cast<const char*>(&c), sizeof c));
      ::_exit(0);
    }
    write_end.reset();
    children.emplace_back(pid, std::move(read_end));
  }

  long long total = 0, failed = 0, fewest = -1, most = 0;
  int lost = 0;
  for (auto& [pid, fd] : children) {
    Count c;
    if (::read(fd.get(), &c, sizeof c) != static_cast<ssize_t>(sizeof c)) ++lost;
    fd.reset();
    int status = 0;
    ::waitpid(pid, &status, 0);
    total += c.acquired;
    failed += c.failed;
    fewest = fewest < 0 ? c.acquired : std::min(fewest, c.acquired);
    most = std::max(most, c.acquired);
  }
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
  std::printf(
      "{\"processes\": %d, \"seconds\": %.3f, \"acquisitions\": %lld, \"per_second\": %.1f, "
      "\"fewest\": %lld, \"most\": %lld, \"failed\": %lld, \"lost\": %d}\n",
      procs, seconds, total, static_cast<double>(total) / seconds, fewest, most, failed, lost);
  return lost == 0 ? 0 : 1;
}
