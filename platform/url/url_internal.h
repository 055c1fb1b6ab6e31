// Pieces of the URL parser shared between its source files: the percent-encode sets and the host
// parser. Internal to platform/url; pure computation, safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace url::detail {

// The percent-encode sets, as bits: each set contains the ones before it in the list that the URL
// Standard builds them from, so a byte's entry says in which sets it is.
enum EncodeSet : uint8_t {
  C0_CONTROL_SET = 1 << 0,
  FRAGMENT_SET = 1 << 1,
  QUERY_SET = 1 << 2,
  SPECIAL_QUERY_SET = 1 << 3,
  PATH_SET = 1 << 4,
  USERINFO_SET = 1 << 5,
};

inline constexpr std::array<uint8_t, 256> ENCODE_TABLE = [] {
  std::array<uint8_t, 256> t{};
  auto add = [&t](std::string_view chars, uint8_t sets) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
  };
  constexpr uint8_t ALL =
      C0_CONTROL_SET | FRAGMENT_SET | QUERY_SET | SPECIAL_QUERY_SET | PATH_SET | USERINFO_SET;
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7e) t[c] = ALL;
  }
  add(" \"<>", FRAGMENT_SET | QUERY_SET | SPECIAL_QUERY_SET | PATH_SET | USERINFO_SET);
  add("`", FRAGMENT_SET | PATH_SET | USERINFO_SET);
  add("#", QUERY_SET | SPECIAL_QUERY_SET | PATH_SET | USERINFO_SET);
  add("'", SPECIAL_QUERY_SET);
  add("?^{}", PATH_SET | USERINFO_SET);
  add("/:;=@[\\]|", USERINFO_SET);
  return t;
}();

inline bool in_set(unsigned char c, EncodeSet set) { return (ENCODE_TABLE[c] & set) != 0; }

// Appends `in` to `out`, writing every byte of `set` as "%XX". Bytes of invalid UTF-8 are
// encoded one by one like any other byte at or above 0x80.
void append_encoded(std::string& out, std::string_view in, EncodeSet set);

// The host parser: appends the serialised host of `input` to `out`. `special` selects domain
// processing (IDNA, IPv4); otherwise the host is opaque. On failure `out` is left as it was.
bool parse_host(std::string_view input, bool special, std::string& out);

inline bool is_ascii_alpha(unsigned char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

}  // namespace url::detail
