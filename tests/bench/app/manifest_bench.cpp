// The manifest build that start-up waits for: the embedded assets plus the whole manifest, as the
// application's manifest thread makes them.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "src/manifest/manifest.h"

namespace {

void BM_BuildAppManifest(benchmark::State& state) {
  for (auto _ : state) {
    auto manifest = velko_app::build_app_manifest(velko_app::make_embedded_assets());
    if (!manifest) {
      state.SkipWithError(manifest.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(manifest);
  }
}
BENCHMARK(BM_BuildAppManifest)->Unit(benchmark::kMicrosecond);

// The assets alone, to tell their share from the access rule's.
void BM_MakeEmbeddedAssets(benchmark::State& state) {
  for (auto _ : state) {
    auto assets = velko_app::make_embedded_assets();
    benchmark::DoNotOptimize(assets);
  }
}
BENCHMARK(BM_MakeEmbeddedAssets)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
