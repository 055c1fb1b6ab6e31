#include "src/downloads/base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace velko_app {
namespace {

constexpr int8_t SKIP = -1;
constexpr int8_t END = -2;
constexpr int8_t BAD = -3;

constexpr int8_t symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '\t' || c == '\n' || c == '\r' || c == ' ') return SKIP;
  if (c == '=') return END;
  return BAD;
}

constexpr std::array<int8_t, 256> SYMBOLS = [] {
  std::array<int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = symbol_value(static_cast<unsigned char>(c));
  return t;
}();

// Any byte that is not one of the 64 symbols sets this bit, so one test per group of four
// tells whether the fast path may take it.
constexpr uint32_t NOT_A_SYMBOL = 0x01000000;

// Per position in a group of four, each symbol's bits already placed where its three output bytes
// sit in a little-endian word: byte 0 of the word is the first output byte.
template <int POS>
constexpr std::array<uint32_t, 256> make_position_table() {
  std::array<uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    int8_t v = SYMBOLS[c];
    if (v < 0) {
      t[c] = NOT_A_SYMBOL;
      continue;
    }
    uint32_t bits = static_cast<uint32_t>(v) << (18 - 6 * POS);  // within the 24-bit group
    uint32_t b0 = (bits >> 16) & 0xFF, b1 = (bits >> 8) & 0xFF, b2 = bits & 0xFF;
    t[c] = b0 | (b1 << 8) | (b2 << 16);
  }
  return t;
}

constexpr auto D0 = make_position_table<0>();
constexpr auto D1 = make_position_table<1>();
constexpr auto D2 = make_position_table<2>();
constexpr auto D3 = make_position_table<3>();

// Writes the three bytes of a group. On little-endian machines this is one 4-byte store; the
// fourth byte lands in the slack that the output keeps and is overwritten by the next group.
inline void store_group(char* out, uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &word, 4);
  } else {
    out[0] = static_cast<char>(word & 0xFF);
    out[1] = static_cast<char>((word >> 8) & 0xFF);
    out[2] = static_cast<char>((word >> 16) & 0xFF);
  }
}

}  // namespace

velko::Result<std::string> decode_base64(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out;
  // Three quarters of the input plus room for the last partial group and the 4-byte store.
  out.resize(n / 4 * 3 + 3);
  char* o = out.data();

  // Plain pointers into the tables keep unoptimised (debug) builds usable as well.
  const uint32_t* d0 = D0.data();
  const uint32_t* d1 = D1.data();
  const uint32_t* d2 = D2.data();
  const uint32_t* d3 = D3.data();
  const int8_t* symbols = SYMBOLS.data();
  auto group = [&](const unsigned char* p) { return d0[p[0]] | d1[p[1]] | d2[p[2]] | d3[p[3]]; };

  std::size_t i = 0;
  uint32_t acc = 0;  // pending symbols of a group interrupted by blanks
  int pending = 0;
  while (i < n) {
    if (pending == 0) {
      // Fast path: whole groups of four symbols with nothing in between.
      while (i + 8 <= n) {
        uint32_t a = group(s + i);
        uint32_t b = group(s + i + 4);
        if ((a | b) & NOT_A_SYMBOL) break;
        store_group(o, a);
        store_group(o + 3, b);
        o += 6;
        i += 8;
      }
      if (i + 4 <= n) {
        uint32_t a = group(s + i);
        if (!(a & NOT_A_SYMBOL)) {
          store_group(o, a);
          o += 3;
          i += 4;
          continue;
        }
      }
      if (i >= n) break;
    }
    // Slow path, one byte at a time, until a group is complete again.
    int8_t v = symbols[s[i++]];
    if (v >= 0) {
      acc = (acc << 6) | static_cast<uint32_t>(v);
      if (++pending == 4) {
        o[0] = static_cast<char>((acc >> 16) & 0xFF);
        o[1] = static_cast<char>((acc >> 8) & 0xFF);
        o[2] = static_cast<char>(acc & 0xFF);
        o += 3;
        acc = 0;
        pending = 0;
      }
    } else if (v == SKIP) {
      continue;
    } else if (v == END) {
      break;
    } else {
      return velko::err(std::string(BAD_BASE64));
    }
  }
  // Whole bytes among the leftover bits; the rest is dropped.
  if (pending == 2) {
    *o++ = static_cast<char>((acc >> 4) & 0xFF);
  } else if (pending == 3) {
    *o++ = static_cast<char>((acc >> 10) & 0xFF);
    *o++ = static_cast<char>((acc >> 2) & 0xFF);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace velko_app
