// The fast chunk decoder against a plain one written straight from the rules: symbols append six
// bits each, the four blanks are skipped, the first "=" ends, any other byte is an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "src/downloads/base64.h"

namespace {

std::optional<std::string> reference_decode(std::string_view text) {
  std::string out;
  uint32_t bits = 0;
  int pending = 0;
  for (unsigned char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
      continue;
    } else if (c == '=') {
      break;
    } else {
      return std::nullopt;
    }
    bits = (bits << 6) | static_cast<uint32_t>(v);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out += static_cast<char>((bits >> pending) & 0xFF);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto fast = velko_app::decode_base64(text);
  auto plain = reference_decode(text);
  if (fast.ok() != plain.has_value()) std::abort();
  if (fast.ok() ? fast.value() != *plain : fast.error() != velko_app::BAD_BASE64) std::abort();
  return 0;
}
