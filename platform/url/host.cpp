// Host parsing of the URL Standard: IPv6 and IPv4 addresses, domains (through IDNA) and opaque
// hosts of non-special schemes.

#include <unicode/uidna.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/url/url_internal.h"

namespace url::detail {

namespace {

constexpr char HEX_UPPER[] = "0123456789ABCDEF";
constexpr char HEX_LOWER[] = "0123456789abcdef";

struct UidnaClose {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using UidnaPtr = std::unique_ptr<UIDNA, UidnaClose>;

constexpr bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0a:
    case 0x0d:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = in[i];
    if (c == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// --- IPv6 -------------------------------------------------------------------------------------

bool parse_ipv6(std::string_view in, uint16_t (&address)[8]) {
  for (auto& piece : address) piece = 0;
  int piece_index = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = in.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(at(p))) {
      value = value * 0x10 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= length;
      if (piece_index > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(at(p))) return false;
        while (at(p) != -1 && is_ascii_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return false;
  }
  return true;
}

void serialise_ipv6(const uint16_t (&address)[8], std::string& out) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[4];
    int len = 0;
    unsigned v = address[i];
    do {
      buf[len++] = HEX_LOWER[v & 0xf];
      v >>= 4;
    } while (v != 0);
    while (len > 0) out += buf[--len];
    if (i != 7) out += ':';
  }
}

// --- IPv4 -------------------------------------------------------------------------------------

// Values above 2^32 are all out of range, so parsing saturates there instead of overflowing.
constexpr uint64_t IPV4_SATURATED = uint64_t{1} << 33;

bool parse_ipv4_number(std::string_view in, uint64_t& value) {
  if (in.empty()) return false;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (char ch : in) {
    unsigned char c = ch;
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return false;
      digit = hex_value(c);
    } else {
      if (!is_ascii_digit(c) || (radix == 8 && c > '7')) return false;
      digit = c - '0';
    }
    value = value * radix + digit;
    if (value > IPV4_SATURATED) value = IPV4_SATURATED;
  }
  return true;
}

bool ends_in_a_number(std::string_view in) {
  if (!in.empty() && in.back() == '.') {
    in.remove_suffix(1);
    if (in.empty()) return false;
  }
  size_t dot = in.rfind('.');
  std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(c);
  if (digits) return true;
  uint64_t ignored;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         parse_ipv4_number(last, ignored);
}

bool parse_ipv4(std::string_view in, uint32_t& address) {
  if (!in.empty() && in.back() == '.' && in.size() > 1) in.remove_suffix(1);
  uint64_t numbers[4];
  size_t count = 0;
  size_t start = 0;
  while (true) {
    size_t dot = in.find('.', start);
    std::string_view part = in.substr(start, dot == std::string_view::npos ? in.npos : dot - start);
    if (count == 4) return false;
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  uint64_t limit = uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return false;
  uint64_t ipv4 = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  address = static_cast<uint32_t>(ipv4);
  return true;
}

void serialise_ipv4(uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned v = (address >> shift) & 0xff;
    if (v >= 100) out += static_cast<char>('0' + v / 100);
    if (v >= 10) out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
    if (shift != 0) out += '.';
  }
}

// --- Domains ----------------------------------------------------------------------------------

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// UTS #46 as the URL Standard runs it when not strict: non-transitional, Bidi and joiner checks
// on, STD3 rules off. Opened once: ICU's UTS #46 object may be used from any thread at once.
const UIDNA* uts46() {
  static const UidnaPtr idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UidnaPtr p(uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status));
    if (U_FAILURE(status)) p.reset();
    return p;
  }();
  return idna.get();
}

// ICU always checks hyphens and DNS lengths (an empty label among them); the URL Standard turns
// both checks off, so these errors do not fail a host. An "xn--" label that decodes to nothing
// is not an empty label to ICU but an invalid ACE label, and still fails.
constexpr uint32_t IGNORED_IDNA_ERRORS =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

bool starts_with_xn(std::string_view label) { return label.substr(0, 4) == "xn--"; }

// Without hyphen checks UTS #46 still refuses a label that begins with "xn--" once decoded
// ("xn--xn---ooa" is "xn--ä"), which ICU reports only as a hyphen error. `ascii` is ICU's
// lower-case result.
bool has_label_decoding_to_xn(const UIDNA* idna, std::string_view ascii) {
  std::string decoded;
  size_t start = 0;
  while (start <= ascii.size()) {
    size_t end = std::min(ascii.find('.', start), ascii.size());
    std::string_view label = ascii.substr(start, end - start);
    start = end + 1;
    if (!starts_with_xn(label)) continue;
    // A decoded label has at most one code point for each input character.
    decoded.resize(label.size() * 4);
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_labelToUnicodeUTF8(idna, label.data(),
                                              static_cast<int32_t>(label.size()), decoded.data(),
                                              static_cast<int32_t>(decoded.size()), &info, &status);
    if (U_SUCCESS(status) && starts_with_xn(std::string_view(decoded.data(), length))) return true;
  }
  return false;
}

// Runs ToASCII on a domain with non-ASCII text, appending the result to `out`. The whole name
// goes through at once: whether the Bidi rule applies to a label depends on the other labels.
bool domain_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  // The size bound keeps the first guess at the result's length within ICU's int32_t.
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return false;
  const size_t begin = out.size();
  // Room for the usual result; ICU says how much it needs when that is not enough.
  int32_t capacity = static_cast<int32_t>(domain.size() * 2 + 16);
  int32_t length = -1;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(begin + capacity);
    UErrorCode status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                    out.data() + begin, capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      capacity = length;
      continue;
    }
    if (U_FAILURE(status)) length = -1;
    break;
  }
  // An empty result fails as the URL Standard asks.
  if (length <= 0 || length > capacity || (info.errors & ~IGNORED_IDNA_ERRORS) != 0) {
    out.resize(begin);
    return false;
  }
  out.resize(begin + length);
  std::string_view ascii(out.data() + begin, out.size() - begin);
  if ((info.errors & UIDNA_ERROR_HYPHEN_3_4) != 0 && has_label_decoding_to_xn(idna, ascii)) {
    out.resize(begin);
    return false;
  }
  // Checked on the result only: normalisation joins "<" and U+0338 into U+226E, while U+FF03
  // becomes "#".
  for (char ch : ascii) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || is_forbidden_domain(c)) {
      out.resize(begin);
      return false;
    }
  }
  return true;
}

inline constexpr std::array<bool, 256> FORBIDDEN_DOMAIN_TABLE = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = is_forbidden_domain(static_cast<unsigned char>(c));
  return t;
}();

bool parse_domain_host(std::string_view input, std::string& out) {
  const size_t begin = out.size();
  // The common case in one pass: ASCII without escapes, lower-cased straight into place.
  out.resize(begin + input.size());
  char* dest = out.data() + begin;
  bool forbidden = false, escaped_or_wide = false;
  for (size_t i = 0; i < input.size(); ++i) {
    auto c = static_cast<unsigned char>(input[i]);
    forbidden |= FORBIDDEN_DOMAIN_TABLE[c];
    escaped_or_wide |= (c == '%') | (c >= 0x80);
    dest[i] = ascii_lower(static_cast<char>(c));
  }
  if (escaped_or_wide) {
    out.resize(begin);
    std::string decoded;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos) {
      decoded = percent_decode(input);
      domain = decoded;
    }
    if (is_ascii(domain)) {
      // Without strictness an ASCII domain is only lower-cased, whatever IDNA would say of its
      // labels: the conformance data keeps even invalid "xn--" labels of such a name as they are.
      for (char c : domain) {
        if (is_forbidden_domain(c)) {
          out.resize(begin);
          return false;
        }
        out += ascii_lower(c);
      }
    } else if (!domain_to_ascii(domain, out)) {
      return false;
    }
  } else if (forbidden) {
    out.resize(begin);
    return false;
  }
  std::string_view ascii(out.data() + begin, out.size() - begin);
  if (ends_in_a_number(ascii)) {
    uint32_t address;
    if (!parse_ipv4(ascii, address)) {
      out.resize(begin);
      return false;
    }
    out.resize(begin);
    serialise_ipv4(address, out);
  }
  return true;
}

bool parse_opaque_host(std::string_view input, std::string& out) {
  for (char c : input) {
    if (is_forbidden_host(c)) return false;
  }
  append_encoded(out, input, C0_CONTROL_SET);
  return true;
}

}  // namespace

void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
  size_t run = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (!in_set(c, set)) continue;
    out.append(in.data() + run, i - run);
    char enc[3] = {'%', HEX_UPPER[c >> 4], HEX_UPPER[c & 0xf]};
    out.append(enc, 3);
    run = i + 1;
  }
  out.append(in.data() + run, in.size() - run);
}

bool parse_host(std::string_view input, bool special, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    uint16_t address[8];
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return false;
    out += '[';
    serialise_ipv6(address, out);
    out += ']';
    return true;
  }
  if (!special) return parse_opaque_host(input, out);
  if (input.empty()) return false;
  return parse_domain_host(input, out);
}

}  // namespace url::detail
