// The main window's title, chosen once at start-up from the user's locale: Persian locales get
// the Persian title, every other locale the Latin one. Reads the environment only; call it while
// the process has one thread (program start-up does).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velko_app {

// The locale variables as read from the environment: nullopt when unset or not valid UTF-8.
struct LocaleEnvironment {
  std::optional<std::string> language;
  std::optional<std::string> lc_all;
  std::optional<std::string> lc_messages;
  std::optional<std::string> lang;
};

// Reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG and chooses between the two title settings.
std::string app_title();

// The choice itself, for given variables and titles.
std::string choose_title(const LocaleEnvironment& env, std::string_view latin,
                         std::string_view persian);

// Whether a locale or language value ("fa_IR.UTF-8", "prs", "fa@latin") names Persian.
bool is_persian_locale(std::string_view value);

}  // namespace velko_app
