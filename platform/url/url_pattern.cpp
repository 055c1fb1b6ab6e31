// The scheme-and-host subset of URL patterns that the access rule uses.

#include "platform/url/url.h"
#include "platform/url/url_internal.h"

namespace url {

namespace {

// Characters with a meaning in URL pattern syntax; a host using them is outside the subset.
bool is_pattern_syntax(char c) {
  switch (c) {
    case '*':
    case ':':
    case '(':
    case ')':
    case '{':
    case '}':
    case '+':
    case '?':
    case '\\':
    case '@':
    case '#':
    case '/':
      return true;
    default:
      return false;
  }
}

}  // namespace

velko::Result<UrlPattern, std::string> UrlPattern::parse(std::string_view pattern) {
  const auto bad = [] { return velko::err("invalid URL pattern"); };
  size_t sep = pattern.find("://");
  if (sep == std::string_view::npos || sep == 0 || !detail::is_ascii_alpha(pattern[0]))
    return bad();
  UrlPattern out;
  out.m_text = pattern;
  for (char c : pattern.substr(0, sep)) {
    if (!detail::is_ascii_alpha(c) && !detail::is_ascii_digit(c) && c != '+' && c != '-' &&
        c != '.') {
      return bad();
    }
    out.m_scheme += detail::ascii_lower(c);
  }

  std::string_view rest = pattern.substr(sep + 3);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // Only an empty pathname or "/" is widened to every path; anything more is not this subset.
  if (slash != std::string_view::npos && rest.substr(slash) != "/") return bad();

  std::string_view host = authority, port;
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return bad();
  }
  if (host.size() >= 2 && host[0] == '*' && host[1] == '.') {
    out.m_subdomains = true;
    host.remove_prefix(2);
  }
  if (host.empty()) return bad();
  const bool bracketed = host.front() == '[';
  for (char c : host) {
    if (is_pattern_syntax(c) && !(bracketed && c == ':')) return bad();
  }

  // The host and port are put in the form the URL parser gives them, so that matching can
  // compare texts: "Panel.Velko.Example" and "panel.velko.example" are one pattern.
  std::string probe = out.m_scheme;
  probe += "://";
  probe += host;
  if (!port.empty()) {
    probe += ':';
    probe += port;
  }
  probe += '/';
  auto parsed = Url::parse(probe);
  if (!parsed || !parsed->host() || parsed->host()->empty()) return bad();
  if (parsed->scheme() != out.m_scheme) return bad();
  out.m_host = *parsed->host();
  out.m_port = parsed->port_text();
  return out;
}

bool UrlPattern::matches(const Url& url) const {
  if (url.scheme() != m_scheme) return false;
  auto host = url.host();
  if (!host) return false;
  if (m_subdomains) {
    // "*" matches any run of characters, so any host ending in ".<domain>" is admitted.
    if (host->size() <= m_host.size() || !host->ends_with(m_host) ||
        (*host)[host->size() - m_host.size() - 1] != '.') {
      return false;
    }
  } else if (*host != m_host) {
    return false;
  }
  return url.port_text() == m_port;
}

}  // namespace url
