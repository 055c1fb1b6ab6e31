// Chunk decoding speed: a 2 MiB chunk as the page sends it, decoded on the main thread, beside a
// plain memcpy of the same 2 MiB for scale. Bytes per second are counted on the Base64 text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "src/downloads/base64.h"

namespace {

constexpr std::size_t CHUNK = 2 * 1024 * 1024;

std::string random_bytes(std::size_t n) {
  std::mt19937_64 rng(42);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

std::string encode(const std::string& bytes, std::size_t line = 0) {
  static const char* ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + bytes.size() / 32 + 8);
  std::size_t col = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 0; k < 4; ++k) {
      out += k <= static_cast<int>(bytes.size() - i) ? ALPHABET[(v >> (18 - 6 * k)) & 63] : '=';
      if (line && ++col == line) {
        out += "\r\n";
        col = 0;
      }
    }
  }
  return out;
}

void decode(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto r = velko_app::decode_base64(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_decode_2MiB_chunk(benchmark::State& state) {
  static const std::string text = encode(random_bytes(CHUNK));
  decode(state, text);
}
BENCHMARK(BM_decode_2MiB_chunk)->Unit(benchmark::kMicrosecond);

void BM_decode_2MiB_chunk_with_line_breaks(benchmark::State& state) {
  static const std::string text = encode(random_bytes(CHUNK), 76);
  decode(state, text);
}
BENCHMARK(BM_decode_2MiB_chunk_with_line_breaks)->Unit(benchmark::kMicrosecond);

void BM_decode_2MiB_text(benchmark::State& state) {
  static const std::string text = encode(random_bytes(CHUNK / 4 * 3));
  decode(state, text);
}
BENCHMARK(BM_decode_2MiB_text)->Unit(benchmark::kMicrosecond);

void BM_memcpy_2MiB(benchmark::State& state) {
  static const std::string from = random_bytes(CHUNK);
  std::string to(CHUNK, '\0');
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), CHUNK);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CHUNK));
}
BENCHMARK(BM_memcpy_2MiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
