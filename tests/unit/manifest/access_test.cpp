// Access decisions of the application's rule, as the shell applies it to every command call.
// Addresses are derived from the build settings, so the tests hold for every build flavour.
#include <gtest/gtest.h>

#include "platform/url/url.h"
#include "src/settings/build_settings.h"
#include "src/manifest/manifest.h"

namespace velko_app {
namespace {

const shell::AccessRules& rules() {
  static const shell::AccessRules r = [] {
    auto built = build_access_rules(build_permission_modules());
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
    return built.ok() ? std::move(built).value() : shell::AccessRules{};
  }();
  return r;
}

std::string host_of(std::string_view origin) {
  auto u = url::Url::parse(origin);
  EXPECT_TRUE(u.ok()) << origin;
  return u.ok() && u->host() ? std::string(*u->host()) : std::string();
}

const std::string PANEL_HOST = host_of(PANEL_ORIGIN);
const std::string DOMAIN(TRUSTED_DOMAIN);
const std::string PANEL_PAGE = "https://" + PANEL_HOST + "/app/palvero?standalone=1";
const std::string LOCAL_PAGE = "velko-shell://localhost/index.html";

bool admits(std::string_view command, std::string_view label, std::string_view page) {
  return rules().admits(command, label, "", page);
}

TEST(AccessRule, WindowLabelDecides) {
  struct Case {
    const char* label;
    bool admitted;
  };
  const Case cases[] = {
      {"main", true},
      {"velko-brask-", true},
      {"velko-brask-x", true},
      {"velko-brask-a-b", true},
      {"private-x", true},
      {"private-", true},
      {"Main", false},
      {"main1", false},
      {"main ", false},
      {"velko-brask", false},
      {"privatex", false},
      {"velko-game", false},
      {"", false},
      {"xmain", false},
      {"PRIVATE-x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admits("velko_window_ctl", c.label, PANEL_PAGE), c.admitted) << c.label;
    EXPECT_EQ(admits("shell.window.title", c.label, PANEL_PAGE), c.admitted) << c.label;
    EXPECT_EQ(admits("velko_window_ctl", c.label, LOCAL_PAGE), c.admitted) << c.label;
  }
}

TEST(AccessRule, PageAddressDecides) {
  struct Case {
    std::string page;
    bool admitted;
  };
  const Case cases[] = {
      {PANEL_PAGE, true},
      {"https://" + PANEL_HOST + "/", true},
      {"https://" + PANEL_HOST, true},
      {"https://" + PANEL_HOST + "/any/path?q=1&r=2#frag", true},
      {"https://" + PANEL_HOST + ":443/app", true},
      {std::string(SIBLING_ORIGIN) + "/x", true},
      {"https://a." + DOMAIN + "/", true},
      {"https://a.b." + DOMAIN + "/deep/page", true},
      {"https://" + DOMAIN + "/", false},
      {"https://example.org/", false},
      {"https://evil" + DOMAIN + "/", false},
      {"https://" + PANEL_HOST + ".attacker.example/", false},
      {"https://" + DOMAIN + ".attacker.example/", false},
      {"http://" + PANEL_HOST + "/app", false},
      {"wss://" + PANEL_HOST + "/", false},
      {"https://" + PANEL_HOST + ":8443/app", false},
      {"https://a." + DOMAIN + ":444/", false},
      {LOCAL_PAGE, true},
      {"velko-shell://localhost/other.html", true},
      {"velko-shell://elsewhere/index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admits("velko_window_ctl", "main", c.page), c.admitted) << c.page;
    EXPECT_EQ(admits("shell.event.listen", "private-1", c.page), c.admitted) << c.page;
  }
}

TEST(AccessRule, LocalPageMayCallEveryAllowedCommand) {
  ASSERT_EQ(rules().allowed.size(), 122u);
  for (const auto& [command, grants] : rules().allowed) {
    EXPECT_TRUE(admits(command, "main", LOCAL_PAGE)) << command;
    EXPECT_TRUE(admits(command, "main", PANEL_PAGE)) << command;
    EXPECT_FALSE(admits(command, "velko-game", PANEL_PAGE)) << command;
    EXPECT_FALSE(admits(command, "velko-game", LOCAL_PAGE)) << command;
  }
}

TEST(AccessRule, OnlyExactIdentifiersAreAdmitted) {
  for (const char* c : {"velko_window_ctl", "yelt_devtools", "yelt_private_window",
                        "yelt_set_options", "shell.window.title", "shell.event.listen"}) {
    EXPECT_TRUE(admits(c, "main", PANEL_PAGE)) << c;
  }
  for (const char* c :
       {"VELKO_WINDOW_CTL", "Velko_window_ctl", "velko_window_Ctl", "Yelt_devtools",
        "shell.Window.title", "SHELL.window.title", "velko-window-ctl", "allow-velko-window-ctl",
        "velko_window_ctl ", "velko_window", "no_such_command", ""}) {
    EXPECT_FALSE(admits(c, "main", PANEL_PAGE)) << c;
  }
}

TEST(AccessRule, WindowChangingCoreCommandsAreRefusedEverywhere) {
  const std::string pages[] = {PANEL_PAGE, LOCAL_PAGE, "https://a." + DOMAIN + "/"};
  for (const char* command :
       {"shell.window.set_title", "shell.window.close", "shell.window.destroy", "shell.window.hide",
        "shell.window.show", "shell.window.minimize", "shell.window.unmaximize",
        "shell.window.center", "shell.window.start_dragging", "shell.window.set_size",
        "shell.window.create", "shell.webview.create", "shell.webview.create_window",
        "shell.webview.close", "shell.app.hide", "shell.app.default_window_icon"}) {
    for (const char* label : {"main", "velko-brask-1", "private-1", "velko-game"}) {
      for (const auto& page : pages) EXPECT_FALSE(admits(command, label, page)) << command;
    }
  }
}

}  // namespace
}  // namespace velko_app
