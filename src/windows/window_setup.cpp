#include "src/windows/window_setup.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "platform/base/glib_ptr.h"
#include "platform/base/text.h"
#include "platform/url/url.h"
#include "scripts/desktop_bridge_script.h"

namespace velko_app {

std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end) {
    if (*p == '\0') {
      out += "\\0";
      ++p;
      continue;
    }
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      // Not UTF-8: keep the byte's value visible rather than emit a broken literal.
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(*p));
      out += buf;
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    GUnicodeType type = g_unichar_type(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (!g_unichar_isprint(c) || type == G_UNICODE_LINE_SEPARATOR ||
            type == G_UNICODE_PARAGRAPH_SEPARATOR) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.append(p, next);
        }
    }
    p = next;
  }
  out += '"';
  return out;
}

std::string boot_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = velko::env_utf8(name);
    if (!value) continue;
    std::string_view v = *value;
    auto cut = v.find_first_of("_.-@");
    std::string_view head = v.substr(0, cut);
    velko::GCharPtr lower(g_utf8_strdown(head.data(), static_cast<gssize>(head.size())));
    std::string result(lower.get());
    if (result.size() == 2) return result;
  }
  return {};
}

std::string main_window_script(std::string_view start_address, std::string_view language) {
  std::string s = "window.__VK_PANEL_URL=" + quoted_literal(start_address) + ";\n";
  s += "window.__VK_BOOT_LANG=" + quoted_literal(language) + ";\n";
  s += desktop_bridge_script();
  return s;
}

void enable_webrtc_media(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (!settings) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

bool permission_allowed(const char* page_address, PermissionKind kind,
                        const std::optional<std::string>& captured_host) {
  if (!page_address) return false;
  auto page = url::Url::parse(page_address);
  if (!page || !page->host()) return false;
  if (!captured_host || *captured_host != *page->host()) return false;
  return kind == PermissionKind::Geolocation || kind == PermissionKind::UserMedia;
}

namespace {

gboolean permission_request_policy(WebKitWebView* view, WebKitPermissionRequest* request,
                                   gpointer data) {
  const auto* captured = static_cast<const std::optional<std::string>*>(data);
  PermissionKind kind = PermissionKind::Other;
  if (G_TYPE_CHECK_INSTANCE_TYPE(request, webkit_geolocation_permission_request_get_type())) {
    kind = PermissionKind::Geolocation;
  } else if (G_TYPE_CHECK_INSTANCE_TYPE(request, webkit_user_media_permission_request_get_type())) {
    kind = PermissionKind::UserMedia;
  }
  if (permission_allowed(webkit_web_view_get_uri(view), kind, *captured)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

void install_permission_policy(std::optional<std::string> captured_host, WebKitWebView* view) {
  g_signal_connect_data(
      view, "permission-request", G_CALLBACK(permission_request_policy),
      new std::optional<std::string>(std::move(captured_host)),
      [](gpointer data, GClosure*) { delete static_cast<std::optional<std::string>*>(data); },
      static_cast<GConnectFlags>(0));
}

}  // namespace velko_app
