#include "shared-signin/src/url.h"

#include "platform/base/text.h"
#include "platform/url/url.h"
#include "shared-signin/src/settings.h"

namespace signin {

std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0F]);
    }
  }
  return out;
}

std::string normalize_path(std::string_view text) {
  std::string_view rest = velko::trim(text);
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
  }
  auto start = rest.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  std::string out(rest.substr(start));
  if (out[0] != '/') out.insert(out.begin(), '/');
  // "//host" would be read as another authority by the panel's redirect.
  std::size_t drop = 0;
  while (out.size() - drop > 1 && out.compare(drop, 2, "//") == 0) ++drop;
  out.erase(0, drop);
  return out;
}

std::string handoff_next(std::string_view start_address) {
  std::string next = normalize_path(start_address);
  auto panel = url::Url::parse(PANEL_ORIGIN);
  if (!panel) return "/";
  auto resolved = url::Url::parse(next, &*panel);
  if (!resolved || !url::is_https_on_host(*resolved, *panel) ||
      resolved->origin() != panel->origin()) {
    return "/";
  }
  return next;
}

std::string session_url(std::string_view ticket, std::string_view next) {
  std::string out(PANEL_ORIGIN);
  out += "/api/sso/session?ticket=";
  out += percent_encode(ticket);
  out += "&next=";
  out += percent_encode(next);
  return out;
}

}  // namespace signin
