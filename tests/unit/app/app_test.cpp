#include <gtest/gtest.h>

#include <cstdlib>

#include "src/gate/page_check.h"
#include "src/main/dispatch.h"
#include "src/main/program.h"
#include "src/main/setup.h"
#include "src/settings/build_settings.h"
#include "src/windows/window_setup.h"

namespace {

using velko_app::PANEL_URL;

// Host of the build's panel, to build addresses for whatever panel the build targets.
std::string panel_host() {
  std::string u(PANEL_URL);
  auto start = u.find("://") + 3;
  return u.substr(start, u.find('/', start) - start);
}

std::string settle(std::vector<std::string> args) {
  args.insert(args.begin(), "velko-palvero");
  return velko_app::settle_start_address(args);
}

TEST(StartAddress, AcceptsOnlyHttpsOnThePanelHostAndKeepsItAsTyped) {
  const std::string h = panel_host();
  std::string upper_host = h;
  for (char& c : upper_host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string arg;
    bool accepted;
  };
  const Case cases[] = {
      {"https://" + h + "/app/other?x=1#f", true},
      {"https://" + h + ":8443/app/palvero", true},
      {"HTTPS://" + h + "/app/palvero", true},
      {"https://" + upper_host + "/app/palvero", true},
      {"  https://" + h + "/app/palvero  ", true},
      {"https://user:pw@" + h + "/", true},
      {"http://" + h + "/app/palvero", false},
      {"https://other.test/app/palvero", false},
      {"https://" + h + ".other.test/", false},
      {"--unknown-switch", false},
      {"plain words", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settle({c.arg}), c.accepted ? c.arg : std::string(PANEL_URL)) << c.arg;
  }
  EXPECT_EQ(settle({}), std::string(PANEL_URL));
  // Only argument 1 counts: a good address behind an unknown switch is never looked at.
  EXPECT_EQ(settle({"--whatever", "https://" + h + "/app/x"}), std::string(PANEL_URL));
}

TEST(QuotedLiteral, EscapesWhatAStringLiteralNeedsAndKeepsTheRest) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"it's", "\"it's\""},
      {"\xD9\x88\xD9\x84\xDA\xA9\xD9\x88", "\"\xD9\x88\xD9\x84\xDA\xA9\xD9\x88\""},
      {"\xE2\x80\xA8", "\"\\u{2028}\""},
      {"\xC2\x85", "\"\\u{85}\""},
  };
  for (const auto& c : cases) EXPECT_EQ(velko_app::quoted_literal(c.in), c.out) << c.in;
}

class Env : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(n);
  }
  void set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
};

TEST_F(Env, BootLanguageIsTheFirstTwoByteLanguage) {
  struct Case {
    const char *lc_all, *lc_messages, *lang, *expect;
  };
  const Case cases[] = {
      {nullptr, "POSIX.UTF-8", "fa_IR.UTF-8", "fa"},
      {"EN_us", nullptr, nullptr, "en"},
      {"de@euro", nullptr, nullptr, "de"},
      {"pt-BR", nullptr, nullptr, "pt"},
      {"fil_PH", nullptr, "fa_IR", "fa"},
      {"\xC3\xA9", nullptr, "fa", "\xC3\xA9"},
      {nullptr, nullptr, nullptr, ""},
      {"", "C", "x", ""},
      {"\xff\xfe", nullptr, "de_DE", "de"},
  };
  for (const auto& c : cases) {
    set("LC_ALL", c.lc_all);
    set("LC_MESSAGES", c.lc_messages);
    set("LANG", c.lang);
    EXPECT_EQ(velko_app::boot_language(), c.expect);
  }
}

TEST(MainWindowScript, SetsBothGlobalsBeforeTheBridge) {
  std::string s = velko_app::main_window_script("https://p/\"x\"", "");
  EXPECT_EQ(
      s.rfind("window.__VK_PANEL_URL=\"https://p/\\\"x\\\"\";\nwindow.__VK_BOOT_LANG=\"\";\n", 0),
      0u);
  EXPECT_GT(s.size(), 100u);  // the desktop bridge follows
}

TEST(PermissionPolicy, AllowsLocationAndMediaOnlyOnTheStartHost) {
  using velko_app::PermissionKind;
  const std::optional<std::string> host = "panel.velko.test";
  struct Case {
    const char* page;
    PermissionKind kind;
    std::optional<std::string> captured;
    bool allowed;
  };
  const Case cases[] = {
      {"https://panel.velko.test/app/x", PermissionKind::Geolocation, host, true},
      {"https://panel.velko.test:8443/", PermissionKind::UserMedia, host, true},
      {"http://panel.velko.test/", PermissionKind::UserMedia, host, true},  // scheme not compared
      {"https://panel.velko.test/", PermissionKind::Other, host, false},
      {"https://other.test/", PermissionKind::Geolocation, host, false},
      {nullptr, PermissionKind::Geolocation, host, false},
      {"not a url", PermissionKind::Geolocation, host, false},
      {"data:text/html,x", PermissionKind::Geolocation, host, false},
      {"https://panel.velko.test/", PermissionKind::Geolocation, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velko_app::permission_allowed(c.page, c.kind, c.captured), c.allowed)
        << (c.page ? c.page : "(none)");
  }
}

TEST(OwnPage, OnlyTheMainWindowOnHttpsOnThePanelHost) {
  const std::string h = panel_host();
  using R = velko::Result<std::string>;
  EXPECT_TRUE(velko_app::is_own_page_of("main", R("https://" + h + "/any/path?q")));
  EXPECT_TRUE(velko_app::is_own_page_of("main", R("https://" + h + ":8443/")));
  EXPECT_FALSE(velko_app::is_own_page_of("main", R("http://" + h + "/")));
  EXPECT_FALSE(velko_app::is_own_page_of("main", R("https://other.test/")));
  EXPECT_FALSE(velko_app::is_own_page_of("main", R("about:blank")));
  EXPECT_FALSE(velko_app::is_own_page_of("main", R(velko::err(std::string("gone")))));
  EXPECT_FALSE(velko_app::is_own_page_of("velko-brask-x", R("https://" + h + "/")));
  EXPECT_FALSE(velko_app::is_own_page_of("Main", R("https://" + h + "/")));
}

TEST(Dispatcher, MatchesNamesExactly) {
  for (const char* name : {"tts_stop", "velko_signin_forget_here", "velko_dorvik_installed",
                           "velko_open_app_window", "velko_rd_info", "velko_gate_open"}) {
    EXPECT_TRUE(velko_app::is_command_name(name)) << name;
  }
  for (const char* name : {"TTS_STOP", "tts_stop ", " tts_stop", "tts_sto", "velko_signin",
                           "yelt_devtools", "yelt_private_window", "yelt_set_options", ""}) {
    EXPECT_FALSE(velko_app::is_command_name(name)) << name;
  }
}

TEST(Dispatcher, UnknownNamesAreLeftToTheShellWithTheirReply) {
  bool answered = false;
  shell::Invoke call{"yelt_devtools",
                     shell::Payload{},
                     std::nullopt,
                     shell::App::headless({}, nullptr),
                     shell::make_reply([&](shell::Answer) { answered = true; }),
                     ""};
  EXPECT_FALSE(velko_app::dispatch_command(std::move(call)));
  EXPECT_FALSE(answered);
}

}  // namespace
