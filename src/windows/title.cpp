#include "src/windows/title.h"

#include "platform/base/text.h"
#include "src/settings/build_settings.h"

namespace velko_app {

namespace {

// The trimmed value when the variable is set and not blank.
std::optional<std::string_view> nonblank(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view t = velko::trim(*value);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

bool is_persian_locale(std::string_view value) {
  const std::string_view v = velko::trim(value);
  if (v.empty()) return false;
  const std::string language = velko::ascii_lower(v.substr(0, v.find_first_of("-.@_")));
  return language == "fa" || language == "fas" || language == "per" || language == "pes" ||
         language == "prs";
}

std::string choose_title(const LocaleEnvironment& env, std::string_view latin,
                         std::string_view persian) {
  // An empty Latin title would leave the window unnamed; the Persian one stands in for it.
  const std::string_view fallback = velko::trim(latin).empty() ? persian : latin;

  std::optional<std::string_view> locale = nonblank(env.lc_all);
  if (!locale) locale = nonblank(env.lc_messages);
  if (!locale) locale = nonblank(env.lang);
  if (!locale) return std::string(fallback);
  if (*locale == "C" || *locale == "POSIX" || locale->starts_with("C.")) {
    return std::string(fallback);
  }

  // LANGUAGE decides once a real locale is set: its first non-blank entry is tested.
  std::string_view tested = *locale;
  if (const auto language = nonblank(env.language)) {
    std::string_view rest = *language;
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view entry = velko::trim(rest.substr(0, colon));
      if (!entry.empty()) {
        tested = entry;
        break;
      }
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  return std::string(is_persian_locale(tested) ? persian : fallback);
}

std::string app_title() {
  const LocaleEnvironment env{velko::env_utf8("LANGUAGE"), velko::env_utf8("LC_ALL"),
                              velko::env_utf8("LC_MESSAGES"), velko::env_utf8("LANG")};
  return choose_title(env, LATIN_TITLE, PERSIAN_TITLE);
}

}  // namespace velko_app
