#include <brotli/decode.h>

#include <memory>

#include "capabilities/capabilities.h"
#include "src/manifest/manifest.h"

namespace velko_app {

namespace {

constexpr char STUB_PAGE_PATH[] = "/index.html";

struct DecoderFree {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Expands a whole Brotli stream; nullopt for a damaged or truncated one.
std::optional<std::vector<uint8_t>> brotli_expand(const std::vector<uint8_t>& stored) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::vector<uint8_t> out;
  std::size_t avail_in = stored.size();
  const uint8_t* next_in = stored.data();
  uint8_t buffer[4096];
  while (true) {
    std::size_t avail_out = sizeof buffer;
    uint8_t* next_out = buffer;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                                &avail_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS)
      return avail_in == 0 ? std::optional(out) : std::nullopt;
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

}  // namespace

shell::Assets make_embedded_assets() {
  const auto stub = velko_capabilities::stub_page_brotli();
  shell::Assets assets;
  assets.files.emplace(STUB_PAGE_PATH, std::vector<uint8_t>(stub.begin(), stub.end()));
  // The lookup keeps its own copy of the stored files, so it stays valid however the Assets
  // object is moved or changed later.
  auto stored = std::make_shared<const std::map<std::string, std::vector<uint8_t>>>(assets.files);
  assets.get = [stored](const std::string& path) -> std::optional<std::vector<uint8_t>> {
    const auto it = stored->find(path);
    if (it == stored->end()) return std::nullopt;
    return brotli_expand(it->second);
  };
  return assets;
}

}  // namespace velko_app
