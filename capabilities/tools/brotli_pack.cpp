// Build tool: compresses one file with Brotli at the highest quality, for pages that the program
// embeds and expands on demand.
//
//   velko_brotli_pack INPUT OUTPUT
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
int fail(const std::string& message) {
  std::fprintf(stderr, "velko_brotli_pack: %s\n", message.c_str());
  return 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: velko_brotli_pack INPUT OUTPUT");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail(std::string(argv[1]) + ": cannot read");
  const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) return fail("input too large");
  std::vector<uint8_t> output(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             input.size(), input.data(), &size, output.data())) {
    return fail("compression failed");
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(size));
  if (!out.flush()) return fail(std::string(argv[2]) + ": cannot write");
  return 0;
}
