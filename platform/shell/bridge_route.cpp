#include "platform/shell/bridge_route.h"

#include <optional>

namespace shell {

std::string origin_key(const url::Url& address) {
  std::string origin = address.origin();
  if (origin != "null") return origin;
  std::string key(address.scheme());
  key += "://";
  key += address.host_and_port();
  return key;
}

Route route_call(const BridgeMessage& message, const PageState& page, const AccessRules& rules) {
  if (message.command.empty()) return Route::Invalid;
  // A message from a page that is being replaced must not borrow the next page's address, nor
  // the next page one from the last: the relay's own address must have the committed origin.
  if (page.provisional || page.committed_origin.empty()) return Route::Refused;
  std::optional<url::Url> parsed;
  const url::Url* relay = page.committed_url;
  if (!relay || message.relay_address != page.committed_address) {
    auto p = url::Url::parse(message.relay_address);
    if (!p) return Route::Refused;
    relay = &parsed.emplace(std::move(p).value());
  }
  if (origin_key(*relay) != page.committed_origin) return Route::Refused;
  if (!rules.admits(message.command, page.window_label, page.window_label, relay)) {
    return Route::Refused;
  }
  return message.command.starts_with("shell.") ? Route::Core : Route::Application;
}

bool keep_download(const PageState& page, std::string_view committed_address,
                   std::string_view referrer, const AccessRules& rules) {
  if (page.committed_origin.empty()) return false;
  auto committed = url::Url::parse(committed_address);
  if (!committed || origin_key(*committed) != page.committed_origin) return false;
  if (!rules.admits_page(page.window_label, page.window_label, &committed.value())) return false;
  auto from = url::Url::parse(referrer);
  return from && origin_key(*from) == page.committed_origin;
}

}  // namespace shell
