// Parsing speed of the URL parser on the addresses the program handles, with the number of heap
// allocations per parse (global operator new is counted in this binary).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/url/url.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr const char* PANEL_URL = "https://panel.velko.example/app/palvero?standalone=1&sv=1.0.0.9";

// Runs `parse` once per iteration and reports heap allocations per iteration.
template <class F>
void run(benchmark::State& state, F&& parse) {
  uint64_t before = g_allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    auto u = parse();
    benchmark::DoNotOptimize(u);
    if (!u.ok()) state.SkipWithError("parse failed");
  }
  uint64_t allocations = g_allocations.load(std::memory_order_relaxed) - before;
  state.counters["allocs/parse"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void parse_address(benchmark::State& state, const char* address) {
  run(state, [&] { return url::Url::parse(address); });
}

void resolve_relative(benchmark::State& state, const char* reference) {
  const url::Url base = *url::Url::parse(PANEL_URL);
  run(state, [&] { return url::Url::parse(reference, &base); });
}

BENCHMARK_CAPTURE(parse_address, panel_url, PANEL_URL);
BENCHMARK_CAPTURE(parse_address, typed_upper_case_with_port,
                  "  HTTPS://Panel.Velko.Example:8443/app/palvero?standalone=1&sv=1.0.0.9 ");
BENCHMARK_CAPTURE(parse_address, dot_segments_and_escapes,
                  "https://panel.velko.example/a/./b/../c/%2e%2E/d e?q=\"x\"#f`g");
BENCHMARK_CAPTURE(parse_address, ipv4_hex, "http://0x7f.0.0.1:8080/status");
BENCHMARK_CAPTURE(parse_address, ipv6, "http://[2001:db8:0:0:1:0:0:1]/");
BENCHMARK_CAPTURE(parse_address, international_host,
                  "https://b\xC3\xBC"
                  "cher.example/app");
BENCHMARK_CAPTURE(resolve_relative, path, "../store/list?q=2");
BENCHMARK_CAPTURE(resolve_relative, query_only, "?standalone=0");
BENCHMARK_CAPTURE(resolve_relative, other_host, "//www.velko.example/app/");

void pattern_match(benchmark::State& state) {
  const url::UrlPattern pattern = *url::UrlPattern::parse("https://*.velko.example");
  const url::Url address = *url::Url::parse(PANEL_URL);
  uint64_t before = g_allocations.load(std::memory_order_relaxed);
  for (auto _ : state) benchmark::DoNotOptimize(pattern.matches(address));
  state.counters["allocs/match"] = benchmark::Counter(
      static_cast<double>(g_allocations.load(std::memory_order_relaxed) - before),
      benchmark::Counter::kAvgIterations);
}
BENCHMARK(pattern_match);

}  // namespace

BENCHMARK_MAIN();
