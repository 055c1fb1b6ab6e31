// A URL Standard (WHATWG) parser: parse an absolute URL or one relative to a base, read its parts,
// write it out again. Pure computation; safe on any thread.
//
//   auto u = url::Url::parse("https://Panel.Velko.example/app/x?y#z");
//   if (u) { u->host();   // "panel.velko.example"
//            u->href(); } // "https://panel.velko.example/app/x?y#z"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace url {

class Url {
 public:
  // Fails with a short reason text ("invalid URL", "invalid host", ...).
  static velko::Result<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

  // The serialisation (the URL Standard's href).
  const std::string& href() const { return m_href; }

  // Scheme without the ":" ("https").
  std::string_view scheme() const;
  std::string_view username() const;
  std::string_view password() const;
  // The serialised host ("example.com", "1.2.3.4", "[::1]", "" for an empty host);
  // nullopt when the URL has no host at all.
  std::optional<std::string_view> host() const;
  // Explicit non-default port, or nullopt.
  std::optional<uint16_t> port() const;
  // The serialised path ("/a/b", or the opaque path of e.g. "mailto:x").
  std::string_view path() const;
  // Query and fragment without their "?" / "#"; nullopt when absent (an empty one is "").
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  bool has_opaque_path() const { return m_opaque_path; }

  // The getters of the URL Standard's API, for tests and page-facing texts.
  std::string protocol() const;       // "https:"
  std::string host_and_port() const;  // "example.com:8080" (API "host")
  std::string hostname() const;
  std::string port_text() const;  // "" or "8080"
  std::string pathname() const;
  std::string search() const;  // "" or "?q"
  std::string hash() const;    // "" or "#f"
  // ASCII serialisation of the origin: "https://example.com:8080", or "null" for opaque origins.
  std::string origin() const;

  // True for the special schemes (http, https, ws, wss, ftp, file).
  bool is_special() const;
  static std::optional<uint16_t> default_port(std::string_view scheme);

  bool operator==(const Url& other) const { return m_href == other.m_href; }

 private:
  friend class Parser;
  std::string m_href;
  // Offsets into m_href: each component is [begin, end).
  uint32_t m_scheme_end = 0;  // position of ':'
  uint32_t m_username_begin = 0, m_username_end = 0;
  uint32_t m_password_begin = 0, m_password_end = 0;
  uint32_t m_host_begin = 0, m_host_end = 0;
  uint32_t m_path_begin = 0, m_path_end = 0;
  uint32_t m_query_begin = 0, m_query_end = 0;  // after '?'
  uint32_t m_fragment_begin = 0;                // after '#'
  std::optional<uint16_t> m_port;
  bool m_has_host = false;
  bool m_has_query = false;
  bool m_has_fragment = false;
  bool m_opaque_path = false;
};

// The subset of the URL Pattern standard that the access rule needs: a pattern written as scheme
// and host only ("https://*.velko.example", "https://panel.velko.example"). Pathname, search and
// hash are "*"; a pattern that names no port matches only the scheme's default port. A host
// beginning with "*." matches every subdomain at any depth and not the bare domain.
class UrlPattern {
 public:
  static velko::Result<UrlPattern, std::string> parse(std::string_view pattern);
  bool matches(const Url& url) const;
  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
  std::string m_scheme;
  std::string m_host;  // without the "*." prefix when m_subdomains
  bool m_subdomains = false;
  std::string m_port;  // "" = default port only
};

// True when address is https and has the same host as reference (ports are not compared): what
// "https on the panel host" means wherever the program asks it.
bool is_https_on_host(const Url& address, const Url& reference);

}  // namespace url
