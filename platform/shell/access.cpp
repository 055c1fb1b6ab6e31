#include "platform/shell/access.h"

namespace shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with single-star backtracking: linear in practice for label patterns.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool context_matches(const Grant& g, const url::Url* page) {
  if (!page) return false;
  bool local = page->scheme() == LOCAL_SCHEME && page->host() == LOCAL_HOST;
  if (g.context == Grant::Context::Local) return local;
  return !local && g.pattern && g.pattern->matches(*page);
}

bool labels_match(const Grant& g, std::string_view window_label, std::string_view webview_label) {
  for (const auto& p : g.webview_labels) {
    if (glob_match(p, webview_label)) return true;
  }
  for (const auto& p : g.window_labels) {
    if (glob_match(p, window_label)) return true;
  }
  return false;
}

const std::vector<Grant>* find(const std::map<std::string, std::vector<Grant>>& table,
                               std::string_view command) {
  auto it = table.find(std::string(command));
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

bool AccessRules::admits(std::string_view command, std::string_view window_label,
                         std::string_view webview_label, std::string_view page_url) const {
  auto parsed = url::Url::parse(page_url);
  return admits(command, window_label, webview_label, parsed ? &parsed.value() : nullptr);
}

bool AccessRules::admits_page(std::string_view window_label, std::string_view webview_label,
                              const url::Url* page) const {
  for (const auto& [command, grants] : allowed) {
    if (admits(command, window_label, webview_label, page)) return true;
  }
  return false;
}

bool AccessRules::admits(std::string_view command, std::string_view window_label,
                         std::string_view webview_label, const url::Url* page) const {
  if (const auto* grants = find(denied, command)) {
    for (const auto& g : *grants) {
      if (context_matches(g, page)) return false;
    }
  }
  const auto* grants = find(allowed, command);
  if (!grants) return false;
  for (const auto& g : *grants) {
    if (context_matches(g, page) && labels_match(g, window_label, webview_label)) return true;
  }
  return false;
}

}  // namespace shell
