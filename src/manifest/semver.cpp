#include <cstdint>
#include <limits>

#include "src/manifest/manifest.h"

namespace velko_app {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: digits only, no leading zero unless it is "0", no overflow.
bool parse_number(std::string_view s, uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; numeric ones in the pre-release may not
// have leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
      if (!is_digit(c)) numeric = false;
    }
    if (numeric_rule && numeric && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

velko::Result<shell::SemVer, std::string> parse_semver(std::string_view text) {
  auto fail = [&] { return velko::err("invalid semantic version \"" + std::string(text) + "\""); };
  shell::SemVer v;
  std::string_view rest = text;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const std::string_view meta = rest.substr(plus + 1);
    if (!valid_identifiers(meta, false)) return fail();
    v.build_metadata = std::string(meta);
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    const std::string_view pre = rest.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return fail();
    v.pre_release = std::string(pre);
    rest = rest.substr(0, dash);
  }
  const auto dot1 = rest.find('.');
  if (dot1 == std::string_view::npos) return fail();
  const auto dot2 = rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return fail();
  if (!parse_number(rest.substr(0, dot1), v.major) ||
      !parse_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
      !parse_number(rest.substr(dot2 + 1), v.patch)) {
    return fail();
  }
  return v;
}

}  // namespace velko_app
