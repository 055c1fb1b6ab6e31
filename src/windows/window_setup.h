// What the web views of the application's windows get: the main window's initialization script
// (its start address, the boot language and the desktop bridge script), WebRTC media and the
// permission policy of the main window. The web-view functions run on the main thread; the text
// helpers are pure and safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPermissionRequest WebKitPermissionRequest;

namespace velko_app {

// A JavaScript string literal of text: double quotes, backslash escapes, \u{h} for the rest of
// the control and non-printable characters.
std::string quoted_literal(std::string_view text);
// The two-letter language of LC_ALL, LC_MESSAGES or LANG, or empty.
std::string boot_language();
std::string main_window_script(std::string_view start_address, std::string_view language);

void enable_webrtc_media(WebKitWebView* view);
void install_permission_policy(std::optional<std::string> captured_host, WebKitWebView* view);

enum class PermissionKind { Geolocation, UserMedia, Other };
// The decision of the policy for a request of kind, on a page at page_address.
bool permission_allowed(const char* page_address, PermissionKind kind,
                        const std::optional<std::string>& captured_host);

}  // namespace velko_app
