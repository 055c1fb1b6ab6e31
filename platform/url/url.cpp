// The URL Standard's basic URL parser (without state override) and the URL's getters.
//
// The parser writes the serialisation straight into the href buffer while it walks the input,
// component after component in href order, and records each component's offsets. A path is kept
// in its serialised form ("/a/b"), so removing its last segment is a truncation at the last "/".

#include "platform/url/url.h"

#include <cstring>

#include "platform/url/url_internal.h"

namespace url {

using namespace detail;

namespace {

enum class Scheme : uint8_t { NotSpecial, Http, Https, Ws, Wss, Ftp, File };

Scheme classify(std::string_view s) {
  switch (s.size()) {
    case 2:
      if (s == "ws") return Scheme::Ws;
      break;
    case 3:
      if (s == "wss") return Scheme::Wss;
      if (s == "ftp") return Scheme::Ftp;
      break;
    case 4:
      if (s == "http") return Scheme::Http;
      if (s == "file") return Scheme::File;
      break;
    case 5:
      if (s == "https") return Scheme::Https;
      break;
  }
  return Scheme::NotSpecial;
}

std::optional<uint16_t> default_port_of(Scheme k) {
  switch (k) {
    case Scheme::Http:
    case Scheme::Ws:
      return 80;
    case Scheme::Https:
    case Scheme::Wss:
      return 443;
    case Scheme::Ftp:
      return 21;
    default:
      return std::nullopt;
  }
}

bool is_scheme_char(unsigned char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

bool is_percent_2e(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e';
}

bool is_single_dot(std::string_view s) { return s == "." || is_percent_2e(s); }

bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_percent_2e(s.substr(1))) ||
             (s[3] == '.' && is_percent_2e(s.substr(0, 3)));
    case 6:
      return is_percent_2e(s.substr(0, 3)) && is_percent_2e(s.substr(3));
    default:
      return false;
  }
}

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

constexpr int END = -1;
constexpr size_t MAX_INPUT = size_t{1} << 28;

}  // namespace

class Parser {
 public:
  Parser(std::string_view input, const Url* base) : m_base(base) {
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    // memchr is vectorised; a byte loop here cost a fifth of a whole parse.
    const bool has_tab_or_newline =
        !input.empty() && (std::memchr(input.data(), '\t', input.size()) ||
                           std::memchr(input.data(), '\n', input.size()) ||
                           std::memchr(input.data(), '\r', input.size()));
    if (has_tab_or_newline) {
      m_clean.reserve(input.size());
      for (char c : input) {
        if (!is_tab_or_newline(c)) m_clean += c;
      }
      input = m_clean;
    }
    m_in = input;
  }

  velko::Result<Url, std::string> run();

 private:
  enum class State {
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
    File,
    FileSlash,
    FileHost,
  };
  // How much of the base a relative reference takes over.
  enum class Take { Authority, Path, Query };

  int at(size_t i) const { return i < m_in.size() ? static_cast<unsigned char>(m_in[i]) : END; }
  bool special() const { return m_scheme != Scheme::NotSpecial; }
  bool base_is_file() const { return m_base && m_base->scheme() == "file"; }
  std::string& out() { return m_url.m_href; }
  uint32_t size() const { return static_cast<uint32_t>(m_url.m_href.size()); }

  void take_from_base(Take take);
  void write_empty_host();
  void start_path() { m_url.m_path_begin = size(); }
  void begin_query();
  void begin_fragment();
  void shorten_path();
  void finish();
  bool parse_authority(size_t& p);

  std::string_view m_in;
  std::string m_clean;
  const Url* m_base;
  Url m_url;
  Scheme m_scheme = Scheme::NotSpecial;
};

void Parser::take_from_base(Take take) {
  // The scheme written so far equals the base's, so the base's offsets hold unchanged.
  const Url& b = *m_base;
  std::string& o = out();
  o.resize(b.m_scheme_end + 1);
  m_url.m_scheme_end = b.m_scheme_end;
  if (b.m_has_host) {
    o.append(b.m_href, b.m_scheme_end + 1, b.m_path_begin - b.m_scheme_end - 1);
    m_url.m_username_begin = b.m_username_begin;
    m_url.m_username_end = b.m_username_end;
    m_url.m_password_begin = b.m_password_begin;
    m_url.m_password_end = b.m_password_end;
    m_url.m_host_begin = b.m_host_begin;
    m_url.m_host_end = b.m_host_end;
    m_url.m_has_host = true;
    m_url.m_port = b.m_port;
  }
  if (take == Take::Authority) return;
  start_path();
  o.append(b.m_href, b.m_path_begin, b.m_path_end - b.m_path_begin);
  m_url.m_path_end = size();
  if (take == Take::Path || !b.m_has_query) return;
  begin_query();
  o.append(b.m_href, b.m_query_begin, b.m_query_end - b.m_query_begin);
}

void Parser::write_empty_host() {
  out() += "//";
  m_url.m_username_begin = m_url.m_username_end = m_url.m_password_begin = m_url.m_password_end =
      m_url.m_host_begin = m_url.m_host_end = size();
  m_url.m_has_host = true;
}

void Parser::begin_query() {
  m_url.m_path_end = size();
  out() += '?';
  m_url.m_has_query = true;
  m_url.m_query_begin = size();
}

void Parser::begin_fragment() {
  if (m_url.m_has_query) {
    m_url.m_query_end = size();
  } else {
    m_url.m_path_end = size();
  }
  out() += '#';
  m_url.m_has_fragment = true;
  m_url.m_fragment_begin = size();
}

void Parser::shorten_path() {
  std::string& o = out();
  const size_t begin = m_url.m_path_begin;
  std::string_view path(o.data() + begin, o.size() - begin);
  if (m_scheme == Scheme::File && path.size() == 3 &&
      is_normalized_windows_drive_letter(path.substr(1))) {
    return;
  }
  if (path.empty()) return;
  o.resize(begin + path.rfind('/'));
}

void Parser::finish() {
  if (!m_url.m_has_fragment) {
    if (m_url.m_has_query) {
      m_url.m_query_end = size();
    } else {
      m_url.m_path_end = size();
    }
  }
  // A host-less path that begins with an empty segment would read as an authority: "/." keeps
  // it a path ("web+demo:/.//not-a-host/").
  const uint32_t pb = m_url.m_path_begin;
  if (!m_url.m_has_host && !m_url.m_opaque_path && m_url.m_path_end - pb >= 2 && out()[pb] == '/' &&
      out()[pb + 1] == '/') {
    out().insert(pb, "/.");
    m_url.m_path_begin += 2;
    m_url.m_path_end += 2;
    m_url.m_query_begin += 2;
    m_url.m_query_end += 2;
    m_url.m_fragment_begin += 2;
  }
  if (!m_url.m_has_query) m_url.m_query_begin = m_url.m_query_end = m_url.m_path_end;
  if (!m_url.m_has_fragment) m_url.m_fragment_begin = size();
}

// The authority state, host state and port state at once: the authority runs to the first
// "/", "?", "#" (or "\" for special schemes), its user information to the last "@" in it.
bool Parser::parse_authority(size_t& p) {
  const size_t n = m_in.size();
  size_t end = p;
  while (end < n) {
    char c = m_in[end];
    if (c == '/' || c == '?' || c == '#' || (c == '\\' && special())) break;
    ++end;
  }
  std::string& o = out();
  o += "//";
  m_url.m_username_begin = size();
  size_t at_sign = std::string_view::npos;
  for (size_t i = end; i > p; --i) {
    if (m_in[i - 1] == '@') {
      at_sign = i - 1;
      break;
    }
  }
  if (at_sign != std::string_view::npos) {
    std::string_view info = m_in.substr(p, at_sign - p);
    size_t colon = info.find(':');
    append_encoded(o, info.substr(0, colon), USERINFO_SET);
    m_url.m_username_end = m_url.m_password_begin = m_url.m_password_end = size();
    if (colon != std::string_view::npos) {
      o += ':';
      const uint32_t pb = size();
      append_encoded(o, info.substr(colon + 1), USERINFO_SET);
      if (size() == pb) {
        o.pop_back();
      } else {
        m_url.m_password_begin = pb;
        m_url.m_password_end = size();
      }
    }
    if (size() > m_url.m_username_begin) o += '@';
    p = at_sign + 1;
    if (p == end) return false;
  } else {
    m_url.m_username_end = m_url.m_password_begin = m_url.m_password_end = size();
  }

  size_t host_end = p;
  bool in_brackets = false;
  for (; host_end < end; ++host_end) {
    char c = m_in[host_end];
    if (c == '[') {
      in_brackets = true;
    } else if (c == ']') {
      in_brackets = false;
    } else if (c == ':' && !in_brackets) {
      break;
    }
  }
  std::string_view host = m_in.substr(p, host_end - p);
  if (host.empty() && (special() || host_end < end)) return false;
  m_url.m_host_begin = size();
  if (!parse_host(host, special(), o)) return false;
  m_url.m_host_end = size();
  m_url.m_has_host = true;

  if (host_end < end) {
    std::string_view digits = m_in.substr(host_end + 1, end - host_end - 1);
    uint32_t port = 0;
    for (char c : digits) {
      if (!is_ascii_digit(c)) return false;
      port = port * 10 + (c - '0');
      if (port > 0xffff) return false;
    }
    if (!digits.empty() && port != default_port_of(m_scheme)) {
      m_url.m_port = static_cast<uint16_t>(port);
      char buf[6];
      int len = 0;
      do {
        buf[len++] = static_cast<char>('0' + port % 10);
        port /= 10;
      } while (port != 0);
      o += ':';
      while (len > 0) o += buf[--len];
    }
  }
  p = end;
  return true;
}

velko::Result<Url, std::string> Parser::run() {
  const std::string_view s = m_in;
  const size_t n = s.size();
  // Offsets are 32 bits; escaping can triple the input, so cap it well below that.
  if (n > MAX_INPUT || (m_base && m_base->m_href.size() > MAX_INPUT)) {
    return velko::err("URL too long");
  }
  std::string& o = out();
  o.reserve(n + (m_base ? m_base->m_href.size() : 0) + 8);

  size_t p = 0;
  State state = State::NoScheme;
  size_t colon = std::string_view::npos;
  if (n > 0 && is_ascii_alpha(s[0])) {
    size_t i = 1;
    while (i < n && is_scheme_char(s[i])) ++i;
    if (i < n && s[i] == ':') colon = i;
  }
  if (colon != std::string_view::npos) {
    for (size_t i = 0; i < colon; ++i) o += ascii_lower(s[i]);
    m_scheme = classify(o);
    o += ':';
    m_url.m_scheme_end = static_cast<uint32_t>(colon);
    p = colon + 1;
    if (m_scheme == Scheme::File) {
      state = State::File;
    } else if (special() && m_base && m_base->scheme() == std::string_view(o.data(), colon)) {
      state = State::SpecialRelativeOrAuthority;
    } else if (special()) {
      state = State::SpecialAuthorityIgnoreSlashes;
    } else if (at(p) == '/') {
      state = State::PathOrAuthority;
      ++p;
    } else {
      state = State::OpaquePath;
    }
  }
  m_url.m_username_begin = m_url.m_username_end = m_url.m_password_begin = m_url.m_password_end =
      m_url.m_host_begin = m_url.m_host_end = m_url.m_scheme_end + 1;

  while (true) {
    switch (state) {
      case State::NoScheme: {
        if (!m_base || (m_base->m_opaque_path && at(p) != '#')) return velko::err("invalid URL");
        m_scheme = classify(m_base->scheme());
        o.assign(m_base->m_href, 0, m_base->m_scheme_end + 1);
        m_url.m_scheme_end = m_base->m_scheme_end;
        m_url.m_username_begin = m_url.m_username_end = m_url.m_password_begin =
            m_url.m_password_end = m_url.m_host_begin = m_url.m_host_end = m_url.m_scheme_end + 1;
        if (m_base->m_opaque_path) {
          take_from_base(Take::Query);
          m_url.m_opaque_path = true;
          begin_fragment();
          ++p;
          state = State::Fragment;
        } else {
          state = m_scheme == Scheme::File ? State::File : State::Relative;
        }
        break;
      }

      case State::SpecialRelativeOrAuthority:
        if (at(p) == '/' && at(p + 1) == '/') {
          p += 2;
          state = State::SpecialAuthorityIgnoreSlashes;
        } else {
          state = State::Relative;
        }
        break;

      case State::PathOrAuthority:
        if (at(p) == '/') {
          ++p;
          state = State::Authority;
        } else {
          start_path();
          state = State::Path;
        }
        break;

      case State::Relative: {
        int c = at(p);
        if (c == '/' || (c == '\\' && special())) {
          ++p;
          state = State::RelativeSlash;
        } else if (c == END) {
          take_from_base(Take::Query);
          finish();
          return std::move(m_url);
        } else if (c == '?') {
          take_from_base(Take::Path);
          begin_query();
          ++p;
          state = State::Query;
        } else if (c == '#') {
          take_from_base(Take::Query);
          begin_fragment();
          ++p;
          state = State::Fragment;
        } else {
          take_from_base(Take::Path);
          shorten_path();
          state = State::Path;
        }
        break;
      }

      case State::RelativeSlash: {
        int c = at(p);
        if (special() && (c == '/' || c == '\\')) {
          ++p;
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          ++p;
          state = State::Authority;
        } else {
          take_from_base(Take::Authority);
          start_path();
          state = State::Path;
        }
        break;
      }

      case State::SpecialAuthorityIgnoreSlashes:
        while (at(p) == '/' || at(p) == '\\') ++p;
        state = State::Authority;
        break;

      case State::Authority:
        if (!parse_authority(p)) return velko::err("invalid host");
        state = State::PathStart;
        break;

      case State::PathStart: {
        start_path();
        int c = at(p);
        if (special()) {
          if (c == '/' || c == '\\') ++p;
          state = State::Path;
        } else if (c == '?') {
          begin_query();
          ++p;
          state = State::Query;
        } else if (c == '#') {
          begin_fragment();
          ++p;
          state = State::Fragment;
        } else if (c != END) {
          if (c == '/') ++p;
          state = State::Path;
        } else {
          finish();
          return std::move(m_url);
        }
        break;
      }

      case State::Path: {
        // One segment per pass; the state stays Path while segments end in a slash.
        const size_t segment = o.size();
        o += '/';
        size_t q = p;
        while (q < n) {
          char c = s[q];
          if (c == '/' || c == '?' || c == '#' || (c == '\\' && special())) break;
          ++q;
        }
        append_encoded(o, s.substr(p, q - p), PATH_SET);
        p = q;
        int c = at(p);
        bool slash = c == '/' || (c == '\\' && special());
        std::string_view buffer(o.data() + segment + 1, o.size() - segment - 1);
        if (is_double_dot(buffer)) {
          o.resize(segment);
          shorten_path();
          if (!slash) o += '/';
        } else if (is_single_dot(buffer)) {
          o.resize(segment);
          if (!slash) o += '/';
        } else if (m_scheme == Scheme::File && segment == m_url.m_path_begin &&
                   is_windows_drive_letter(buffer)) {
          o[segment + 2] = ':';
        }
        if (slash) {
          ++p;
        } else if (c == '?') {
          begin_query();
          ++p;
          state = State::Query;
        } else if (c == '#') {
          begin_fragment();
          ++p;
          state = State::Fragment;
        } else {
          finish();
          return std::move(m_url);
        }
        break;
      }

      case State::OpaquePath: {
        start_path();
        m_url.m_opaque_path = true;
        while (p < n && s[p] != '?' && s[p] != '#') {
          if (s[p] == ' ') {
            // A space before "?" or "#" would be lost as trailing space if the URL were ever
            // written out without its query or fragment.
            int next = at(p + 1);
            if (next == '?' || next == '#') {
              o += "%20";
            } else {
              o += ' ';
            }
            ++p;
            continue;
          }
          size_t q = p;
          while (q < n && s[q] != '?' && s[q] != '#' && s[q] != ' ') ++q;
          append_encoded(o, s.substr(p, q - p), C0_CONTROL_SET);
          p = q;
        }
        if (p == n) {
          finish();
          return std::move(m_url);
        }
        if (s[p] == '?') {
          begin_query();
          state = State::Query;
        } else {
          begin_fragment();
          state = State::Fragment;
        }
        ++p;
        break;
      }

      case State::Query: {
        size_t hash = s.find('#', p);
        if (hash == std::string_view::npos) hash = n;
        append_encoded(o, s.substr(p, hash - p), special() ? SPECIAL_QUERY_SET : QUERY_SET);
        if (hash == n) {
          finish();
          return std::move(m_url);
        }
        begin_fragment();
        p = hash + 1;
        state = State::Fragment;
        break;
      }

      case State::Fragment:
        append_encoded(o, s.substr(p), FRAGMENT_SET);
        finish();
        return std::move(m_url);

      case State::File: {
        m_scheme = Scheme::File;
        int c = at(p);
        if (c == '/' || c == '\\') {
          ++p;
          state = State::FileSlash;
        } else if (base_is_file()) {
          if (c == END) {
            take_from_base(Take::Query);
            finish();
            return std::move(m_url);
          }
          if (c == '?') {
            take_from_base(Take::Path);
            begin_query();
            ++p;
            state = State::Query;
          } else if (c == '#') {
            take_from_base(Take::Query);
            begin_fragment();
            ++p;
            state = State::Fragment;
          } else {
            if (!starts_with_windows_drive_letter(s.substr(p))) {
              take_from_base(Take::Path);
              shorten_path();
            } else {
              take_from_base(Take::Authority);
              start_path();
            }
            state = State::Path;
          }
        } else {
          write_empty_host();
          start_path();
          state = State::Path;
        }
        break;
      }

      case State::FileSlash: {
        int c = at(p);
        if (c == '/' || c == '\\') {
          ++p;
          state = State::FileHost;
          break;
        }
        if (base_is_file()) {
          take_from_base(Take::Authority);
          start_path();
          std::string_view base_path = m_base->path();
          if (!starts_with_windows_drive_letter(s.substr(p)) && base_path.size() >= 3 &&
              is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
              (base_path.size() == 3 || base_path[3] == '/')) {
            o.append(base_path.substr(0, 3));
          }
        } else {
          write_empty_host();
          start_path();
        }
        state = State::Path;
        break;
      }

      case State::FileHost: {
        size_t end = p;
        while (end < n && s[end] != '/' && s[end] != '\\' && s[end] != '?' && s[end] != '#') {
          ++end;
        }
        std::string_view buffer = s.substr(p, end - p);
        write_empty_host();
        if (is_windows_drive_letter(buffer)) {
          // "file://C:/x": the drive letter is the first path segment, the host stays empty.
          start_path();
          state = State::Path;
          break;
        }
        if (!buffer.empty()) {
          if (!parse_host(buffer, true, o)) return velko::err("invalid host");
          if (std::string_view(o.data() + m_url.m_host_begin, o.size() - m_url.m_host_begin) ==
              "localhost") {
            o.resize(m_url.m_host_begin);
          }
          m_url.m_host_end = size();
        }
        p = end;
        state = State::PathStart;
        break;
      }
    }
  }
}

velko::Result<Url, std::string> Url::parse(std::string_view input, const Url* base) {
  return Parser(input, base).run();
}

std::string_view Url::scheme() const { return std::string_view(m_href).substr(0, m_scheme_end); }

std::string_view Url::username() const {
  return std::string_view(m_href).substr(m_username_begin, m_username_end - m_username_begin);
}

std::string_view Url::password() const {
  return std::string_view(m_href).substr(m_password_begin, m_password_end - m_password_begin);
}

std::optional<std::string_view> Url::host() const {
  if (!m_has_host) return std::nullopt;
  return std::string_view(m_href).substr(m_host_begin, m_host_end - m_host_begin);
}

std::optional<uint16_t> Url::port() const { return m_port; }

std::string_view Url::path() const {
  return std::string_view(m_href).substr(m_path_begin, m_path_end - m_path_begin);
}

std::optional<std::string_view> Url::query() const {
  if (!m_has_query) return std::nullopt;
  return std::string_view(m_href).substr(m_query_begin, m_query_end - m_query_begin);
}

std::optional<std::string_view> Url::fragment() const {
  if (!m_has_fragment) return std::nullopt;
  return std::string_view(m_href).substr(m_fragment_begin);
}

std::string Url::protocol() const {
  std::string out(scheme());
  out += ':';
  return out;
}

std::string Url::host_and_port() const {
  std::string out(host().value_or(""));
  if (m_port) {
    out += ':';
    out += std::to_string(*m_port);
  }
  return out;
}

std::string Url::hostname() const { return std::string(host().value_or("")); }

std::string Url::port_text() const { return m_port ? std::to_string(*m_port) : std::string(); }

std::string Url::pathname() const { return std::string(path()); }

std::string Url::search() const {
  auto q = query();
  if (!q || q->empty()) return {};
  std::string out = "?";
  out += *q;
  return out;
}

std::string Url::hash() const {
  auto f = fragment();
  if (!f || f->empty()) return {};
  std::string out = "#";
  out += *f;
  return out;
}

std::string Url::origin() const {
  const Scheme kind = classify(scheme());
  if (scheme() == "blob") {
    auto inner = Url::parse(path());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (kind == Scheme::NotSpecial || kind == Scheme::File) return "null";
  std::string out(scheme());
  out += "://";
  out += host_and_port();
  return out;
}

bool Url::is_special() const { return classify(scheme()) != Scheme::NotSpecial; }

std::optional<uint16_t> Url::default_port(std::string_view scheme) {
  return default_port_of(classify(scheme));
}

}  // namespace url
