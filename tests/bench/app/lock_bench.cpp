// The device lock without contention: one acquire plus release in a private temporary directory,
// the step every sign-in command and the start-up hand-off take.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "shared-signin/src/dir.h"

namespace {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velko-lock-bench.XXXXXX");
    if (char* made = ::mkdtemp(pattern.data())) path = made;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

void BM_AcquireRelease(benchmark::State& state) {
  TempDir dir;
  if (dir.path.empty()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  for (auto _ : state) {
    auto lock = signin::acquire_device_lock(dir.path, std::chrono::seconds(1));
    if (!lock) {
      state.SkipWithError("the lock was not acquired");
      break;
    }
    lock->release();
  }
}
BENCHMARK(BM_AcquireRelease)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
