#include "src/windows/title.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/base/text.h"
#include "src/settings/build_settings.h"

namespace velko_app {
namespace {

TEST(PersianLocale, RecognisesTheLanguagePartOfAValue) {
  struct Case {
    const char* value;
    bool persian;
  };
  const Case cases[] = {
      {"fa", true},
      {"FA", true},
      {"Fa-IR", true},
      {"fa_IR.UTF-8", true},
      {"pes_IR", true},
      {"prs_AF", true},
      {"per", true},
      {"fas@latin", true},
      {"fa.UTF-8", true},
      {" fa_IR ", true},
      {"\u00a0fa\u2003", true},
      {"far", false},
      {"f", false},
      {"fa IR", false},
      {"", false},
      {"   ", false},
      {"en_US", false},
      {"_fa", false},
      {"ｆａ", false},
      {"fa\u00a0IR", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_persian_locale(c.value), c.persian) << c.value;
}

TEST(WindowTitle, FollowsTheLocaleVariables) {
  using V = std::optional<std::string>;
  const V unset;
  struct Case {
    const char* what;
    LocaleEnvironment env;  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
    const char* title;
  };
  const Case cases[] = {
      {"nothing set, LANGUAGE ignored", {V("fa"), unset, unset, unset}, "L"},
      {"all three blank", {V("fa"), V(""), V(" \t"), V("\u00a0")}, "L"},
      {"LANG Persian", {unset, unset, unset, V("fa_IR.UTF-8")}, "P"},
      {"LANGUAGE decides over LANG", {V("en"), unset, unset, V("fa_IR.UTF-8")}, "L"},
      {"first LANGUAGE entry Persian", {V("fa:en"), unset, unset, V("en_US.UTF-8")}, "P"},
      {"first LANGUAGE entry English", {V("en:fa"), unset, unset, V("en_US.UTF-8")}, "L"},
      {"empty first LANGUAGE entry skipped", {V(":fa"), unset, unset, V("en_US.UTF-8")}, "P"},
      {"blank LANGUAGE entries: locale decides", {V(" : "), unset, unset, V("fa_IR")}, "P"},
      {"blank LANGUAGE entries, English locale", {V(" : "), unset, unset, V("en_US")}, "L"},
      {"LANGUAGE entries trimmed", {V(" \u2003fa\u2003 :en"), unset, unset, V("de")}, "P"},
      {"blank LC_ALL skipped", {unset, V("  "), unset, V("fa_IR")}, "P"},
      {"LC_ALL first", {unset, V("de_DE"), unset, V("fa_IR")}, "L"},
      {"LC_MESSAGES before LANG", {unset, unset, V("fa_IR"), V("en_US")}, "P"},
      {"C.UTF-8", {V("fa"), unset, unset, V("C.UTF-8")}, "L"},
      {"POSIX", {V("fa"), unset, unset, V("POSIX")}, "L"},
      {"C between spaces", {V("fa"), unset, unset, V("  C ")}, "L"},
      {"C in LC_ALL", {V("fa"), V("C"), unset, V("fa_IR")}, "L"},
      {"posix in lower case is no POSIX locale", {V("fa"), unset, unset, V("posix")}, "P"},
      {"POSIX.UTF-8 is no POSIX locale", {V("fa"), unset, unset, V("POSIX.UTF-8")}, "P"},
      {"c.UTF-8 is no C locale", {V("fa"), unset, unset, V("c.UTF-8")}, "P"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_title(c.env, "L", "P"), c.title) << c.what;
}

TEST(WindowTitle, BlankLatinTitleFallsBackToThePersianOne) {
  const LocaleEnvironment english{std::nullopt, std::nullopt, std::nullopt, "en_US.UTF-8"};
  EXPECT_EQ(choose_title(english, " \t", "P"), "P");
  EXPECT_EQ(choose_title(LocaleEnvironment{}, "", "P"), "P");
  // The titles are returned as configured, not trimmed.
  EXPECT_EQ(choose_title(english, " L ", "P"), " L ");
}

// Runs with a controlled environment and puts the original variables back afterwards.
class TitleEnvironment : public ::testing::Test {
 protected:
  static constexpr const char* NAMES[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  void SetUp() override {
    for (const char* n : NAMES) {
      const char* v = std::getenv(n);
      m_saved.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(NAMES); ++i) {
      if (m_saved[i]) {
        setenv(NAMES[i], m_saved[i]->c_str(), 1);
      } else {
        unsetenv(NAMES[i]);
      }
    }
  }
  std::vector<std::optional<std::string>> m_saved;
};

TEST_F(TitleEnvironment, ReadsTheProcessEnvironment) {
  const std::string_view latin = velko::trim(LATIN_TITLE).empty() ? PERSIAN_TITLE : LATIN_TITLE;
  EXPECT_EQ(app_title(), latin);
  setenv("LANG", "fa_IR.UTF-8", 1);
  EXPECT_EQ(app_title(), PERSIAN_TITLE);
  setenv("LANGUAGE", "en", 1);
  EXPECT_EQ(app_title(), latin);
}

TEST_F(TitleEnvironment, InvalidUtf8CountsAsUnset) {
  setenv("LANG", "fa_IR.UTF-8", 1);
  setenv("LC_ALL", "de_DE\xff", 1);
  EXPECT_EQ(app_title(), PERSIAN_TITLE);
  setenv("LANGUAGE", "en\xc3", 1);
  EXPECT_EQ(app_title(), PERSIAN_TITLE);
}

}  // namespace
}  // namespace velko_app
