#include "src/manifest/manifest.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/base/text.h"
#include "platform/shell/page_api.h"
#include "src/settings/build_settings.h"

namespace velko_app {
namespace {

// The application's commands as the dispatcher knows them, in byte order.
const std::vector<std::string> APP_COMMANDS = {
    "tts_available",
    "tts_speak",
    "tts_stop",
    "velko_app_ready",
    "velko_dorvik_begin",
    "velko_dorvik_cancel",
    "velko_dorvik_chunk",
    "velko_dorvik_install",
    "velko_dorvik_installed",
    "velko_dorvik_launch",
    "velko_gate_open",
    "velko_gate_show",
    "velko_open_app_window",
    "velko_open_window",
    "velko_rd_info",
    "velko_rd_new_password",
    "velko_rd_set_password",
    "velko_rd_start",
    "velko_signin_forget",
    "velko_signin_forget_here",
    "velko_signin_mint",
    "velko_signin_share",
    "velko_signin_state",
    "velko_update_begin",
    "velko_update_chunk",
    "velko_update_install",
    "velko_window_ctl",
    "yelt_devtools",
    "yelt_private_window",
    "yelt_set_options",
};

const shell::Manifest& manifest() {
  static const shell::Manifest m = [] {
    auto built = build_app_manifest(make_embedded_assets());
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
    return built.ok() ? std::move(built).value() : shell::Manifest{};
  }();
  return m;
}

std::string dashed(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

TEST(Manifest, CarriesTheApplicationIdentity) {
  const auto& c = manifest().config;
  EXPECT_EQ(c.product_name, "Velko-palvero");
  EXPECT_EQ(c.version, "1.0.0");
  EXPECT_EQ(c.identifier, APP_IDENTIFIER);
  EXPECT_EQ(c.frontend_dist, "../dist-stub");
  EXPECT_EQ(c.icons, (std::vector<std::string>{"32x32.png", "128x128.png", "128x128@2x.png",
                                               "icon.png", "icon.ico"}));
  EXPECT_TRUE(c.with_global_page_api);
  EXPECT_FALSE(c.csp.has_value());
  EXPECT_FALSE(c.dev_csp.has_value());

  const auto& p = manifest().package;
  EXPECT_EQ(p.name, "Velko-palvero");
  EXPECT_EQ(p.authors, "Velko");
  EXPECT_EQ(p.description, "Velko desktop standalone \u2014 palvero");
  EXPECT_EQ(p.description.size(), 36u);
  EXPECT_EQ(velko::utf8_length(p.description), 34u);
  EXPECT_EQ(p.package_name, "velko_palvero");
  EXPECT_EQ(p.version.major, 1u);
  EXPECT_EQ(p.version.minor, 0u);
  EXPECT_EQ(p.version.patch, 0u);
  EXPECT_EQ(p.version.pre_release, "");
  EXPECT_EQ(p.version.build_metadata, "");
}

TEST(Manifest, CarriesTheShellPageApiScript) {
  ASSERT_EQ(manifest().page_api_scripts.size(), 1u);
  EXPECT_FALSE(manifest().page_api_scripts[0].empty());
  EXPECT_EQ(manifest().page_api_scripts[0], shell::page_api_script());
}

TEST(SemVer, ParsesVersionsAndRejectsMalformedOnes) {
  struct Good {
    const char* text;
    uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  const Good good[] = {
      {"1.0.0", 1, 0, 0, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.2.3-alpha.1", 1, 2, 3, "alpha.1", ""},
      {"1.2.3+build.007", 1, 2, 3, "", "build.007"},
      {"1.2.3-rc-1+x.y", 1, 2, 3, "rc-1", "x.y"},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"18446744073709551615.0.0", UINT64_MAX, 0, 0, "", ""},
  };
  for (const auto& g : good) {
    auto v = parse_semver(g.text);
    ASSERT_TRUE(v.ok()) << g.text;
    EXPECT_EQ(v->major, g.major) << g.text;
    EXPECT_EQ(v->minor, g.minor) << g.text;
    EXPECT_EQ(v->patch, g.patch) << g.text;
    EXPECT_EQ(v->pre_release, g.pre) << g.text;
    EXPECT_EQ(v->build_metadata, g.build) << g.text;
  }
  const char* bad[] = {"",          "1",      "1.0",      "1.0.0.0",    "01.0.0",
                       "1.00.0",    "1..0",   "a.b.c",    " 1.0.0",     "1.0.0 ",
                       "1.0.0-",    "1.0.0+", "1.0.0-01", "1.0.0-a..b", "1.0.0-al$pha",
                       "1.0.0+a+b", "-1.0.0", "1.-0.0",   "v1.0.0",     "18446744073709551616.0.0"};
  for (const char* b : bad) EXPECT_FALSE(parse_semver(b).ok()) << b;
}

TEST(BuildSettings, ExpandsKnownReferencesOnly) {
  auto expanded = expand_build_settings("https://*.${TRUSTED_DOMAIN}/${APP_IDENTIFIER}");
  ASSERT_TRUE(expanded.ok());
  EXPECT_EQ(*expanded,
            "https://*." + std::string(TRUSTED_DOMAIN) + "/" + std::string(APP_IDENTIFIER));
  EXPECT_EQ(expand_build_settings("${PANEL_ORIGIN}").value_or(""), PANEL_ORIGIN);
  EXPECT_EQ(expand_build_settings("plain").value_or(""), "plain");
  EXPECT_FALSE(expand_build_settings("${PANEL_URL}").ok());
  EXPECT_FALSE(expand_build_settings("${PANEL_ORIGIN").ok());
}

TEST(DefaultWindowIcon, IsTheDecoded32PixelIcon) {
  const auto& icon = manifest().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);

  std::size_t opaque = 0, clear = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    if (icon.rgba[i + 3] == 255) ++opaque;
    if (icon.rgba[i + 3] == 0) {
      ++clear;
      EXPECT_EQ(icon.rgba[i] | icon.rgba[i + 1] | icon.rgba[i + 2], 0) << "pixel " << i / 4;
    }
  }
  EXPECT_GT(opaque, 512u);  // a picture, not an empty frame
  EXPECT_GT(clear, 0u);     // rounded corners

  // Same pixels as the file decoded now: straight alpha, rows top to bottom.
  GError* error = nullptr;
  GdkPixbuf* file = gdk_pixbuf_new_from_file(VELKO_TEST_ICON_FILE, &error);
  ASSERT_NE(file, nullptr) << (error ? error->message : "");
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(file));
  const int stride = gdk_pixbuf_get_rowstride(file);
  const guint8* px = gdk_pixbuf_read_pixels(file);
  std::size_t differing = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const guint8* p = px + y * stride + x * 4;
      const uint8_t* q = &icon.rgba[(y * 32 + x) * 4];
      if (p[3] == 0) continue;
      if (std::memcmp(p, q, 4) != 0) ++differing;
    }
  }
  g_object_unref(file);
  EXPECT_EQ(differing, 0u);
}

TEST(EmbeddedAssets, ExpandTheStubPageOnly) {
  const shell::Assets assets = make_embedded_assets();
  ASSERT_EQ(assets.files.size(), 1u);
  ASSERT_EQ(assets.files.count("/index.html"), 1u);
  EXPECT_TRUE(assets.global_csp_hashes.empty());
  EXPECT_TRUE(assets.page_csp_hashes.empty());

  auto page = assets.get("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string html(page->begin(), page->end());
  EXPECT_NE(*page, assets.files.at("/index.html"));  // stored compressed
  EXPECT_TRUE(velko::valid_utf8(html));
  EXPECT_EQ(html.rfind("<!doctype html>\n<!--\n", 0), 0u) << html;
  const std::string tail = "\n-->\n<html><body></body></html>\n";
  ASSERT_GE(html.size(), tail.size());
  EXPECT_EQ(html.substr(html.size() - tail.size()), tail);
  // Six comment lines between the opening and the closing line, and nothing executable.
  const auto body = html.substr(21, html.size() - 21 - tail.size() + 1);
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 6) << body;
  EXPECT_EQ(body.find("-->"), std::string::npos);
  EXPECT_EQ(velko::ascii_lower(html).find("<script"), std::string::npos);
  EXPECT_EQ(velko::ascii_lower(html).find("<style"), std::string::npos);

  for (const char* other : {"", "/", "index.html", "/INDEX.HTML", "/index.htm", "/index.html/",
                            "/index.html?x", "/other.html"}) {
    EXPECT_FALSE(assets.get(other).has_value()) << other;
  }
}

TEST(EmbeddedAssets, StayUsableAfterTheManifestTakesThem) {
  const auto& assets = manifest().assets;
  ASSERT_TRUE(assets.get);
  auto page = assets.get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(*page, *make_embedded_assets().get("/index.html"));
}

TEST(Permissions, ApplicationModuleHasOneAllowAndOneDenyPerCommand) {
  const auto& modules = manifest().modules;
  ASSERT_EQ(modules.count("velko-palvero"), 1u);
  const auto& app = modules.at("velko-palvero");
  EXPECT_FALSE(app.default_set.has_value());
  EXPECT_TRUE(app.sets.empty());
  ASSERT_EQ(app.permissions.size(), 60u);

  std::vector<std::string> expected_ids;
  for (const auto& c : APP_COMMANDS) expected_ids.push_back("allow-" + dashed(c));
  for (const auto& c : APP_COMMANDS) expected_ids.push_back("deny-" + dashed(c));
  std::vector<std::string> ids;
  for (const auto& [key, p] : app.permissions) {
    EXPECT_EQ(key, p.identifier);
    ids.push_back(key);
  }
  EXPECT_EQ(ids, expected_ids);

  for (const auto& c : APP_COMMANDS) {
    const auto& allow = app.permissions.at("allow-" + dashed(c));
    EXPECT_EQ(allow.allow, std::vector<std::string>{c});
    EXPECT_TRUE(allow.deny.empty()) << c;
    const auto& deny = app.permissions.at("deny-" + dashed(c));
    EXPECT_TRUE(deny.allow.empty()) << c;
    EXPECT_EQ(deny.deny, std::vector<std::string>{c});
  }
  EXPECT_EQ(app.permissions.count("allow-velko-signin-forget-here"), 1u);
}

struct CoreModule {
  const char* name;
  std::size_t pairs;
  std::size_t defaults;
};
const CoreModule CORE_MODULES[] = {
    {"app", 15, 8},      {"event", 4, 4},  {"image", 5, 5},    {"menu", 22, 22},   {"path", 8, 8},
    {"resources", 1, 1}, {"tray", 12, 12}, {"webview", 18, 4}, {"window", 78, 28},
};

TEST(Permissions, CoreModulesHaveTheirSizesAndAllowOnlyDefaults) {
  const auto& modules = manifest().modules;
  EXPECT_EQ(modules.size(), 11u);
  std::size_t pairs = 0;
  for (const auto& cm : CORE_MODULES) {
    const std::string name = std::string("core:") + cm.name;
    ASSERT_EQ(modules.count(name), 1u) << name;
    const auto& m = modules.at(name);
    EXPECT_EQ(m.permissions.size(), 2 * cm.pairs) << name;
    EXPECT_TRUE(m.sets.empty()) << name;
    ASSERT_TRUE(m.default_set.has_value()) << name;
    EXPECT_EQ(m.default_set->description, "") << name;
    EXPECT_EQ(m.default_set->members.size(), cm.defaults) << name;
    for (const auto& member : m.default_set->members) {
      EXPECT_EQ(member.rfind("allow-", 0), 0u) << name << " " << member;
      EXPECT_EQ(m.permissions.count(member), 1u) << name << " " << member;
    }
    // Each permission names one command of its own module, by the shell's identifier.
    const std::string prefix = std::string("shell.") + cm.name + ".";
    for (const auto& [id, p] : m.permissions) {
      const bool allow = id.rfind("allow-", 0) == 0;
      const auto& list = allow ? p.allow : p.deny;
      ASSERT_EQ(list.size(), 1u) << id;
      EXPECT_TRUE((allow ? p.deny : p.allow).empty()) << id;
      EXPECT_EQ(list[0].rfind(prefix, 0), 0u) << id;
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + dashed(list[0].substr(prefix.size())));
    }
    pairs += m.permissions.size() / 2;
  }
  EXPECT_EQ(pairs, 163u);

  ASSERT_EQ(modules.count("core"), 1u);
  const auto& group = modules.at("core");
  EXPECT_TRUE(group.permissions.empty());
  ASSERT_TRUE(group.default_set.has_value());
  EXPECT_EQ(group.default_set->description, "");
  EXPECT_EQ(group.default_set->members,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(Permissions, CoreDefaultSetResolvesToTheQueriesAndHarmlessCommands) {
  auto resolved = resolve_permissions(manifest().modules, "velko-palvero", {"core:default"});
  ASSERT_TRUE(resolved.ok()) << resolved.error();
  EXPECT_TRUE(resolved->denied.empty());
  EXPECT_EQ(resolved->allowed.size(), 92u);
  for (const auto& cm : CORE_MODULES) {
    const std::string prefix = std::string("shell.") + cm.name + ".";
    const auto n = std::count_if(resolved->allowed.begin(), resolved->allowed.end(),
                                 [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    EXPECT_EQ(static_cast<std::size_t>(n), cm.defaults) << cm.name;
  }
  // The core commands that the shell implements for the application's pages.
  for (const char* c :
       {"shell.app.name", "shell.app.version", "shell.app.identifier", "shell.app.shell_version",
        "shell.app.bundle_type", "shell.app.supports_multiple_windows",
        "shell.app.register_listener", "shell.app.remove_listener", "shell.event.emit",
        "shell.event.emit_to", "shell.event.listen", "shell.event.unlisten", "shell.window.list",
        "shell.window.title", "shell.window.is_maximized", "shell.window.is_visible",
        "shell.window.scale_factor", "shell.window.toggle_maximize", "shell.webview.list"}) {
    EXPECT_EQ(resolved->allowed.count(c), 1u) << c;
  }
  // No command that changes, moves, shows, hides or closes a window or web view.
  for (const auto& c : resolved->allowed) {
    const std::string_view name = std::string_view(c).substr(c.rfind('.') + 1);
    if (c.rfind("shell.window.", 0) == 0 && c != "shell.window.toggle_maximize") {
      EXPECT_FALSE(name.starts_with("set_") || name.starts_with("start_")) << c;
    }
    for (const char* verb : {"close", "destroy", "hide", "show", "minimize", "unmaximize",
                             "maximize", "center", "create", "create_window", "reparent"}) {
      if (c.rfind("shell.window.", 0) == 0 || c.rfind("shell.webview.", 0) == 0) {
        EXPECT_NE(name, verb) << c;
      }
    }
  }
  for (const char* c :
       {"shell.app.hide", "shell.app.show", "shell.app.set_theme", "shell.app.set_dock_visibility",
        "shell.app.default_window_icon", "shell.app.remove_data_store",
        "shell.webview.set_position", "shell.webview.set_size", "shell.webview.close"}) {
    EXPECT_EQ(resolved->allowed.count(c), 0u) << c;
  }
}

TEST(Permissions, ResolvingAMissingReferenceFails) {
  const auto& modules = manifest().modules;
  EXPECT_FALSE(resolve_permissions(modules, "velko-palvero", {"allow-no-such-command"}).ok());
  EXPECT_FALSE(resolve_permissions(modules, "velko-palvero", {"core:nowhere:default"}).ok());
  EXPECT_FALSE(resolve_permissions(modules, "velko-palvero", {"default"}).ok());
  auto deny = resolve_permissions(modules, "velko-palvero", {"deny-tts-stop"});
  ASSERT_TRUE(deny.ok());
  EXPECT_TRUE(deny->allowed.empty());
  EXPECT_EQ(deny->denied, std::set<std::string>{"tts_stop"});

  // A set that reaches itself again is refused rather than followed forever.
  PermissionModules looping = modules;
  looping.at("core").default_set->members.push_back("core:default");
  EXPECT_FALSE(resolve_permissions(looping, "velko-palvero", {"core:default"}).ok());
}

TEST(AccessRules, GrantEveryCommandTheSameFourGrants) {
  const auto& rules = manifest().access;
  EXPECT_TRUE(rules.denied.empty());
  EXPECT_TRUE(rules.command_scopes.empty());
  EXPECT_TRUE(rules.global_scopes.empty());
  ASSERT_EQ(rules.allowed.size(), 122u);

  auto core = resolve_permissions(manifest().modules, "velko-palvero", {"core:default"});
  ASSERT_TRUE(core.ok());
  std::vector<std::string> expected(core->allowed.begin(), core->allowed.end());
  expected.insert(expected.end(), APP_COMMANDS.begin(), APP_COMMANDS.end());
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  std::vector<std::string> keys;
  for (const auto& [command, grants] : rules.allowed) keys.push_back(command);
  EXPECT_EQ(keys, expected);

  const std::vector<std::string> labels = {"main", "velko-brask-*", "private-*"};
  const std::string remotes[] = {std::string(PANEL_ORIGIN), std::string(SIBLING_ORIGIN),
                                 "https://*." + std::string(TRUSTED_DOMAIN)};
  for (const auto& [command, grants] : rules.allowed) {
    ASSERT_EQ(grants.size(), 4u) << command;
    EXPECT_EQ(grants[0].context, shell::Grant::Context::Local) << command;
    EXPECT_FALSE(grants[0].pattern.has_value()) << command;
    for (int i = 1; i < 4; ++i) {
      EXPECT_EQ(grants[i].context, shell::Grant::Context::Remote) << command;
      ASSERT_TRUE(grants[i].pattern.has_value()) << command;
      EXPECT_EQ(grants[i].pattern->text(), remotes[i - 1]) << command;
    }
    for (const auto& g : grants) {
      EXPECT_EQ(g.window_labels, labels) << command;
      EXPECT_TRUE(g.webview_labels.empty()) << command;
    }
  }
}

}  // namespace
}  // namespace velko_app
