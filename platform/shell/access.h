// The access rule that gates every page command before any command runs: command identifier,
// window label and page address decide. Built once at start-up and read-only afterwards, so it is
// safe to read from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.h"

namespace shell {

// The scheme and host of the pages that the shell serves itself from the embedded assets.
inline constexpr std::string_view LOCAL_SCHEME = "velko-shell";
inline constexpr std::string_view LOCAL_HOST = "localhost";

struct Grant {
  enum class Context { Local, Remote };
  Context context = Context::Local;
  std::optional<url::UrlPattern> pattern;  // Remote only
  std::vector<std::string> window_labels;  // glob patterns, whole-label, case-sensitive
  std::vector<std::string> webview_labels;
};

// Whole-label glob match where '*' matches any run of characters (also none).
bool glob_match(std::string_view pattern, std::string_view text);

struct AccessRules {
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::string, std::vector<std::string>> command_scopes;
  std::map<std::string, std::vector<std::string>> global_scopes;

  // page_url is the address of the calling page; an unparsable address matches no context.
  bool admits(std::string_view command, std::string_view window_label,
              std::string_view webview_label, std::string_view page_url) const;
  // The same for an address parsed already; nullptr (no address) matches no context.
  bool admits(std::string_view command, std::string_view window_label,
              std::string_view webview_label, const url::Url* page) const;
  // True when the page may call at least one command from that window.
  bool admits_page(std::string_view window_label, std::string_view webview_label,
                   const url::Url* page) const;
};

}  // namespace shell
