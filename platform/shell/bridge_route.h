// What becomes of one bridge message, decided from what the message says about itself (command,
// the relay's own address) and the calling window's state, before any argument is read: so a
// refused call costs the same whatever it carries. Pure; safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/shell/access.h"
#include "platform/url/url.h"

namespace shell {

enum class Route {
  Invalid,      // no command name: "invalid command call"
  Refused,      // the refusal error; nothing runs
  Core,         // one of the shell's own commands
  Application,  // the application's command handler
};

struct BridgeMessage {
  std::string_view command;
  std::string_view relay_address;  // the relay's location.href when it sent the call
};

// The calling window as the bridge knows it.
struct PageState {
  std::string_view window_label;
  bool provisional = false;           // a load has started and not committed yet
  std::string_view committed_origin;  // origin_key of the committed page; empty before the first
  // The committed page's address as the view reported it, parsed once: a relay address with the
  // same text is not parsed again.
  std::string_view committed_address;
  const url::Url* committed_url = nullptr;
};

// An origin for comparing two addresses: the URL Standard's origin, and for opaque origins
// (the shell's own scheme, about:, data:) the scheme with host and port, so they never compare
// equal across schemes or hosts.
std::string origin_key(const url::Url& address);

// Core commands are named "shell.<module>.<command>"; everything else is the application's.
Route route_call(const BridgeMessage& message, const PageState& page, const AccessRules& rules);

// Whether a download that web content started may be kept: the window's committed page must be
// one the rule admits, and the request must come from that page's own origin (its Referer), not
// from a frame of another origin or a page still loading elsewhere.
bool keep_download(const PageState& page, std::string_view committed_address,
                   std::string_view referrer, const AccessRules& rules);

}  // namespace shell
