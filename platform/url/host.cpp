// Host parsing of the URL Standard: IPv6 and IPv4 addresses, domains (through IDNA) and opaque
// hosts of non-special schemes.

#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "platform/url/url_internal.h"

namespace url::detail {

namespace {

constexpr char HEX_UPPER[] = "0123456789ABCDEF";
constexpr char HEX_LOWER[] = "0123456789abcdef";

struct Idn2Free {
  void operator()(void* p) const { idn2_free(p); }
};
using Idn2String = std::unique_ptr<char, Idn2Free>;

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

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Length of the label separator at `i`: "." or one of the three full stops that IDNA maps to it.
size_t separator_length(std::string_view s, size_t i) {
  if (s[i] == '.') return 1;
  if (i + 2 >= s.size()) return 0;
  auto b0 = static_cast<unsigned char>(s[i]), b1 = static_cast<unsigned char>(s[i + 1]),
       b2 = static_cast<unsigned char>(s[i + 2]);
  if (b0 == 0xe3 && b1 == 0x80 && b2 == 0x82) return 3;  // U+3002
  if (b0 == 0xef && b1 == 0xbc && b2 == 0x8e) return 3;  // U+FF0E
  if (b0 == 0xef && b1 == 0xbd && b2 == 0xa1) return 3;  // U+FF61
  return 0;
}

// UTS #46 ToASCII of a domain with non-ASCII text, as the URL Standard runs it when not strict:
// no hyphen, STD3 or DNS length checks, non-transitional, bidi and joiner checks on. Labels are
// handed to libidn2 one at a time so that its DNS length limits on the whole name do not apply;
// plain ASCII labels are only lower-cased, which is what UTS #46 does with them.
bool domain_to_ascii(std::string_view domain, std::string& out) {
  // UTS #46 leaves every ASCII character but the capitals as it is, so a forbidden one in the
  // input is one in the result. Checking first also keeps NUL away from libidn2.
  for (char c : domain) {
    if (is_forbidden_domain(c)) return false;
  }
  const size_t begin = out.size();
  std::string label_z;
  size_t start = 0;
  while (true) {
    size_t end = start, sep = 0;
    while (end < domain.size() && (sep = separator_length(domain, end)) == 0) ++end;
    std::string_view label = domain.substr(start, end - start);
    if (is_ascii(label) && !starts_with_xn(label)) {
      for (char c : label) out += ascii_lower(c);
    } else {
      label_z.assign(label);
      char* mapped = nullptr;
      int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label_z.c_str()),
                              reinterpret_cast<uint8_t**>(&mapped),
                              IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
      Idn2String owner(mapped);
      if (rc != IDN2_OK) {
        out.resize(begin);
        return false;
      }
      out += owner.get();
    }
    if (end >= domain.size()) break;
    out += '.';
    start = end + sep;
  }
  if (out.size() == begin) return false;
  for (size_t i = begin; i < out.size(); ++i) {
    if (is_forbidden_domain(out[i])) {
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
      // labels ("xn--" ones included): that is what the web relies on.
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
