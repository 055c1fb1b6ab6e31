#include "platform/shell/bridge_message.h"

#include <charconv>

namespace shell::detail {

namespace {

// Cuts the text before the next line break off the front.
std::optional<std::string_view> line(std::string_view& rest) {
  auto at = rest.find('\n');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view head = rest.substr(0, at);
  rest.remove_prefix(at + 1);
  return head;
}

// Bytes of the first `units` UTF-16 code units of valid UTF-8 text, or npos when it is shorter.
std::size_t utf8_prefix(std::string_view text, std::size_t units) {
  std::size_t i = 0;
  while (units > 0) {
    if (i >= text.size()) return std::string_view::npos;
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::size_t u = len == 4 ? 2 : 1;
    if (u > units) return std::string_view::npos;
    units -= u;
    i += len;
  }
  return i <= text.size() ? i : std::string_view::npos;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at text[i], or -1.
int escape_at(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int d = hex_digit(text[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Rewrites escaped unpaired surrogates as \ufffd in place (same length); the parser refuses them.
void replace_lone_surrogates(std::string& text) {
  for (std::size_t i = text.find('\\'); i != std::string::npos && i + 1 < text.size();
       i = text.find('\\', i)) {
    if (text[i + 1] != 'u') {
      i += 2;
      continue;
    }
    int u = escape_at(text, i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      int next = escape_at(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 12;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) text.replace(i, 6, "\\ufffd");
    i += 6;
  }
}

struct Bound {
  const char* reason;
};

}  // namespace

std::optional<CallText> split_call(std::string_view text) {
  CallText out;
  auto document = line(text);
  auto address = document ? line(text) : std::nullopt;
  auto length = address ? line(text) : std::nullopt;
  if (!length || length->empty()) return std::nullopt;
  std::size_t units = 0;
  auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), units);
  if (ec != std::errc() || end != length->data() + length->size()) return std::nullopt;
  std::size_t bytes = utf8_prefix(text, units);
  if (bytes == std::string_view::npos) return std::nullopt;
  out.document = *document;
  out.relay_address = *address;
  out.command = text.substr(0, bytes);
  out.args_json = text.substr(bytes);
  return out;
}

std::optional<CallText> split_header(std::string_view text) {
  CallText out;
  auto document = line(text);
  auto address = document ? line(text) : std::nullopt;
  if (!address) return std::nullopt;
  out.document = *document;
  out.relay_address = *address;
  out.command = text;
  return out;
}

velko::Result<Json> parse_args_json(std::string_view text, const JsonLimits& limits) {
  std::string fixed(text);
  replace_lone_surrogates(fixed);
  std::size_t values = 0;
  std::size_t bytes = 0;
  auto count = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    if (event == E::object_start || event == E::array_start || event == E::value) {
      if (++values > limits.max_values) throw Bound{"too many values"};
      if (depth > limits.max_depth) throw Bound{"nested too deeply"};
    }
    if ((event == E::key || event == E::value) && parsed.is_string()) {
      bytes += parsed.get_ref<const std::string&>().size();
      if (bytes > limits.max_bytes) throw Bound{"too large"};
    }
    return true;
  };
  try {
    return Json::parse(fixed, count);
  } catch (const Bound& b) {
    return velko::err(std::string(b.reason));
  } catch (const Json::exception&) {
    return velko::err(std::string("not JSON"));
  }
}

}  // namespace shell::detail
