// Fuzz target for the URL parser. Input: the text to parse, optionally followed by a NUL byte
// and a base URL to resolve it against. Whatever parses must have a stable serialisation:
// parsing its href again gives the same URL, component by component.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/url/url.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "url_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<url::Url> base;
  if (size_t nul = input.rfind('\0'); nul != std::string_view::npos) {
    auto b = url::Url::parse(input.substr(nul + 1));
    if (b) base = *b;
    input = input.substr(0, nul);
  }

  auto pattern = url::UrlPattern::parse(input);
  auto u = url::Url::parse(input, base ? &*base : nullptr);
  if (!u) return 0;
  if (pattern) (void)pattern->matches(*u);

  const std::string& href = u->href();
  require(href.size() > u->scheme().size() && href[u->scheme().size()] == ':', "scheme");
  // Every getter reads within the href; std::string_view::substr would throw otherwise.
  (void)u->username(), (void)u->password(), (void)u->host(), (void)u->path(), (void)u->query(),
      (void)u->fragment(), (void)u->origin(), (void)u->host_and_port(), (void)u->search(),
      (void)u->hash();

  auto again = url::Url::parse(href);
  require(again.ok(), "href does not parse");
  require(again->href() == href, "href changes when parsed again");
  require(again->scheme() == u->scheme() && again->username() == u->username() &&
              again->password() == u->password() && again->host() == u->host() &&
              again->port() == u->port() && again->path() == u->path() &&
              again->query() == u->query() && again->fragment() == u->fragment() &&
              again->has_opaque_path() == u->has_opaque_path(),
          "components change when parsed again");
  return 0;
}
