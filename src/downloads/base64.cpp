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

// Set in a pair's entry when either of its two bytes is a blank, "=" or foreign, so one test per
// sixteen input bytes tells whether the fast path may take them.
constexpr uint32_t NOT_A_PAIR = 0x80000000;

// Two symbols per lookup, indexed by the two input bytes as they lie in memory (see pair_at).
// `first` holds a group's first two symbols, `second` its last two; each entry's 12 bits already
// sit where they land in the group's three output bytes, read as a little-endian word, so a group
// is one OR of two lookups. 512 KiB in all, built on the first chunk; the entries real text
// touches (64 x 64 per table) come to about 40 KiB.
struct PairTables {
  uint32_t first[1 << 16];
  uint32_t second[1 << 16];

  PairTables() {
    // Output byte k of the group is byte k of the word.
    auto place = [](uint32_t group) {
      return ((group >> 16) & 0xFF) | (group & 0xFF00) | ((group & 0xFF) << 16);
    };
    for (uint32_t index = 0; index < (1u << 16); ++index) {
      const int8_t a = SYMBOLS[pair_byte(index, 0)];
      const int8_t b = SYMBOLS[pair_byte(index, 1)];
      if (a < 0 || b < 0) {
        first[index] = second[index] = NOT_A_PAIR;
        continue;
      }
      const uint32_t bits = (static_cast<uint32_t>(a) << 6) | static_cast<uint32_t>(b);
      first[index] = place(bits << 12);
      second[index] = place(bits);
    }
  }

  // The byte at position k (0 or 1) of the input that gives this index.
  static unsigned pair_byte(uint32_t index, int k) {
    if constexpr (std::endian::native == std::endian::little) return (index >> (8 * k)) & 0xFF;
    return (index >> (8 - 8 * k)) & 0xFF;
  }
};

const PairTables& pair_tables() {
  static const PairTables tables;
  return tables;
}

// Two input bytes as one index, in the machine's own byte order (PairTables follows it).
inline uint16_t pair_at(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Pair k (0 to 3) of eight input bytes loaded as one word: the same index pair_at gives for
// those two bytes, so the eight bytes take one load instead of four.
inline uint32_t pair_in(uint64_t word, int k) {
  const int shift = std::endian::native == std::endian::little ? 16 * k : 48 - 16 * k;
  return static_cast<uint32_t>((word >> shift) & 0xFFFF);
}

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
  const PairTables& tables = pair_tables();
  const uint32_t* first = tables.first;
  const uint32_t* second = tables.second;
  const int8_t* symbols = SYMBOLS.data();
  auto group = [&](const unsigned char* p) { return first[pair_at(p)] | second[pair_at(p + 2)]; };

  std::size_t i = 0;
  uint32_t acc = 0;  // pending symbols of a group interrupted by blanks
  int pending = 0;
  while (i < n) {
    if (pending == 0) {
      // Fast path: whole groups of four symbols with nothing in between, four groups at a time
      // and then one at a time up to the next blank, "=" or foreign byte.
      while (i + 16 <= n) {
        uint64_t w, x;
        std::memcpy(&w, s + i, 8);
        std::memcpy(&x, s + i + 8, 8);
        const uint32_t a = first[pair_in(w, 0)] | second[pair_in(w, 1)];
        const uint32_t b = first[pair_in(w, 2)] | second[pair_in(w, 3)];
        const uint32_t c = first[pair_in(x, 0)] | second[pair_in(x, 1)];
        const uint32_t d = first[pair_in(x, 2)] | second[pair_in(x, 3)];
        if ((a | b | c | d) & NOT_A_PAIR) break;
        store_group(o, a);
        store_group(o + 3, b);
        store_group(o + 6, c);
        store_group(o + 9, d);
        o += 12;
        i += 16;
      }
      while (i + 4 <= n) {
        const uint32_t a = group(s + i);
        if (a & NOT_A_PAIR) break;
        store_group(o, a);
        o += 3;
        i += 4;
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
