#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <future>
#include <set>

#include "platform/shell/access.h"
#include "platform/shell/app.h"
#include "platform/shell/bridge_message.h"
#include "platform/shell/bridge_route.h"
#include "platform/shell/downloads.h"
#include "platform/shell/invoke.h"
#include "platform/shell/jsc_json.h"

namespace {

using shell::Json;

shell::Invoke call_with(Json payload) {
  shell::Invoke c{"some_command", shell::Payload{std::move(payload)},
                  std::nullopt,   shell::App::headless({}, nullptr),
                  shell::Reply(), ""};
  return c;
}

TEST(ArgumentReaders, RequiredStringNeedsAStringMember) {
  EXPECT_EQ(shell::required_string(call_with({{"a", "x"}}), "a").value(), "x");
  EXPECT_EQ(shell::required_string(call_with({{"a", ""}}), "a").value(), "");
  for (Json bad : {Json::object(), Json{{"a", 1}}, Json{{"a", nullptr}}, Json{{"a", Json::array()}},
                   Json(Json::array()), Json("a")}) {
    auto r = shell::required_string(call_with(bad), "a");
    ASSERT_FALSE(r.ok()) << bad.dump();
    EXPECT_NE(r.error().find("`a`"), std::string::npos);
    EXPECT_NE(r.error().find("some_command"), std::string::npos);
  }
}

TEST(ArgumentReaders, OptionalStringTakesMissingAndNullAsNone) {
  EXPECT_FALSE(shell::optional_string(call_with(Json::object()), "a").value().has_value());
  EXPECT_FALSE(shell::optional_string(call_with({{"a", nullptr}}), "a").value().has_value());
  EXPECT_EQ(*shell::optional_string(call_with({{"a", "v"}}), "a").value(), "v");
  EXPECT_FALSE(shell::optional_string(call_with({{"a", true}}), "a").ok());
}

TEST(ArgumentReaders, OptionalNumberTakesEveryJsonNumber) {
  EXPECT_EQ(*shell::optional_number(call_with({{"a", 1.5}}), "a").value(), 1.5);
  EXPECT_EQ(*shell::optional_number(call_with({{"a", -3}}), "a").value(), -3.0);
  EXPECT_EQ(*shell::optional_number(call_with({{"a", 18446744073709551615ull}}), "a").value(),
            18446744073709551615.0);
  EXPECT_FALSE(shell::optional_number(call_with({{"a", nullptr}}), "a").value().has_value());
  EXPECT_FALSE(shell::optional_number(call_with({{"a", "1"}}), "a").ok());
}

TEST(ArgumentReaders, OptionalUnsignedAcceptsOnlyWholeNumbersInRange) {
  struct Case {
    Json value;
    std::optional<uint64_t> expect;  // nullopt = argument error
    bool none = false;
  };
  const Case cases[] = {
      {Json(0), 0},
      {Json(7), 7},
      {Json(18446744073709551615ull), 18446744073709551615ull},
      {Json(-1), std::nullopt},
      {Json(1.5), std::nullopt},
      {Json(1e21), std::nullopt},
      {Json("5"), std::nullopt},
      {Json(nullptr), std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto r = shell::optional_unsigned(call_with({{"t", c.value}}), "t");
    if (c.none) {
      ASSERT_TRUE(r.ok());
      EXPECT_FALSE(r.value().has_value());
    } else if (c.expect) {
      ASSERT_TRUE(r.ok()) << c.value.dump();
      EXPECT_EQ(*r.value(), *c.expect);
    } else {
      EXPECT_FALSE(r.ok()) << c.value.dump();
    }
  }
}

TEST(ArgumentReaders, CallingWindowIsAnErrorWithoutAWebViewWindow) {
  auto r = shell::calling_window(call_with(Json::object()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), shell::NOT_A_WEBVIEW_WINDOW);
}

TEST(Reply, AnswersExactlyOnce) {
  std::vector<shell::Answer> got;
  auto r = shell::make_reply([&](shell::Answer a) { got.push_back(a); });
  r.ok(Json{{"b", 1}, {"a", 2}});
  r.error("late");
  r.ok_raw("3");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].text, R"({"a":2,"b":1})");  // keys in byte order
  EXPECT_TRUE(r.answered());
}

TEST(Reply, InvalidUtf8InAValueIsReplacedNotThrown) {
  std::string got;
  auto r = shell::make_reply([&](shell::Answer a) { got = a.text; });
  r.ok(Json(std::string("a\xff")));
  EXPECT_EQ(got, "\"a\xEF\xBF\xBD\"");
}

TEST(ManagedState, FirstRegistrationOfATypeWins) {
  struct Slot {
    int v;
  };
  auto app = shell::App::headless({}, nullptr);
  EXPECT_EQ(app.state<Slot>(), nullptr);
  EXPECT_TRUE(app.manage(std::make_shared<Slot>(Slot{1})));
  EXPECT_FALSE(app.manage(std::make_shared<Slot>(Slot{2})));
  ASSERT_NE(app.state<Slot>(), nullptr);
  EXPECT_EQ(app.state<Slot>()->v, 1);
}

TEST(HeadlessApp, EventsGoToTheSinkAndWindowRequestsFail) {
  std::vector<std::pair<std::string, Json>> events;
  auto app = shell::App::headless(
      {}, [&](const std::string& e, const Json& p) { events.emplace_back(e, p); });
  EXPECT_TRUE(app.emit("x://y", Json{{"n", 1}}).ok());
  EXPECT_TRUE(app.emit_raw("x://z", R"({"k":2})").ok());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].second["k"], 2);
  EXPECT_FALSE(app.window("main").has_value());
  EXPECT_FALSE(app.exit(0).ok());
}

TEST(GlobMatch, WholeLabelCaseSensitive) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main1", false},
      {"velko-brask-*", "velko-brask-", true},
      {"velko-brask-*", "velko-brask-x", true},
      {"velko-brask-*", "velko-brask", false},
      {"private-*", "private-a-b", true},
      {"private-*", "privatex", false},
      {"*", "", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
  }
}

// Page values arrive as JavaScriptCore values; they must read like JSON.stringify would write them.
class JscToJson : public ::testing::Test {
 protected:
  void SetUp() override { m_ctx = jsc_context_new(); }
  void TearDown() override { g_object_unref(m_ctx); }
  velko::Result<Json> eval(const char* js, const shell::detail::JsonLimits& limits = {}) {
    JSCValue* v = jsc_context_evaluate(m_ctx, js, -1);
    auto j = shell::detail::jsc_to_json(v, limits);
    g_object_unref(v);
    return j;
  }
  JSCContext* m_ctx = nullptr;
};

TEST_F(JscToJson, FollowsJsonStringifyRules) {
  auto j = eval(
      "({s:'x\\u00e9', i:5, n:-2, f:1.5, big:2**60, huge:1e21, nan:NaN, inf:Infinity,"
      " t:true, z:null, u:undefined, fn:function(){}, arr:[1, undefined, function(){}],"
      " nested:{a:{b:'c'}}})");
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["s"], "x\xC3\xA9");
  EXPECT_TRUE((*j)["i"].is_number_unsigned());
  EXPECT_EQ((*j)["i"], 5);
  EXPECT_TRUE((*j)["n"].is_number_integer());
  EXPECT_TRUE((*j)["f"].is_number_float());
  EXPECT_EQ((*j)["big"].get<uint64_t>(), 1ull << 60);
  EXPECT_TRUE((*j)["huge"].is_number_float());
  EXPECT_TRUE((*j)["nan"].is_null());
  EXPECT_TRUE((*j)["inf"].is_null());
  EXPECT_EQ((*j)["t"], true);
  EXPECT_TRUE((*j)["z"].is_null());
  EXPECT_FALSE(j->contains("u"));
  EXPECT_FALSE(j->contains("fn"));
  EXPECT_EQ((*j)["arr"].dump(), "[1,null,null]");
  EXPECT_EQ((*j)["nested"]["a"]["b"], "c");
}

TEST_F(JscToJson, ACycleIsRefusedNotFollowedForever) {
  auto r = eval("(() => { const o = {}; o.self = o; return o; })()");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "nested too deeply");
}

TEST_F(JscToJson, LargeStringsArriveWhole) {
  auto j = eval("({data: 'A'.repeat(3 * 1024 * 1024)})");
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["data"].get_ref<const std::string&>().size(), 3u * 1024 * 1024);
}

// Hostile shapes that cost nothing to build in a page: each must fail at its bound, after a
// walk that the bound keeps short, instead of being walked to the end.
TEST_F(JscToJson, OversizedArgumentsFailAtTheirBound) {
  struct Case {
    const char* js;
    const char* reason;
  };
  const Case cases[] = {
      {"(() => { const a = []; a.length = 1e7; return a; })()", "too many values"},
      {"({a: new Uint8Array(3e6)})", "too many values"},
      {"new Uint8Array(1e7)", "too many values"},
      {"new Array(3e6).fill(0)", "too many values"},
      // A shared child is reached once per path: 2^20 paths from a few dozen objects.
      {"(() => { let v = {leaf: 1}; for (let i = 0; i < 20; i++) v = {a: v, b: v}; return v; })()",
       "too many values"},
      {"(() => { let v = [1]; for (let i = 0; i < 30; i++) v = [v, v]; return v; })()",
       "too many values"},
      {"(() => { const o = {}; for (let i = 0; i < 1e5; i++) o['k' + i] = i; return o; })()",
       "too many values"},
      {"({data: 'A'.repeat(17 * 1024 * 1024)})", "too large"},
      {"(() => { const a = []; for (let i = 0; i < 6; i++) a.push('\u00e9'.repeat(2 * 1024 * "
       "1024));"
       " return a; })()",
       "too large"},
      {"(() => { let v = 1; for (let i = 0; i < 66; i++) v = [v]; return v; })()",
       "nested too deeply"},
  };
  for (const auto& c : cases) {
    auto r = eval(c.js);
    ASSERT_FALSE(r.ok()) << c.js;
    EXPECT_EQ(r.error(), c.reason) << c.js;
  }
}

TEST_F(JscToJson, ArgumentsWithinTheBoundsArriveWhole) {
  // A store chunk is 2 MiB and the last body piece, in Base64: here 4 MiB of bytes.
  auto chunk = eval("({data: 'QUJD'.repeat(4 * 1024 * 1024 / 3)})");
  ASSERT_TRUE(chunk.ok()) << chunk.error();
  EXPECT_EQ((*chunk)["data"].get_ref<const std::string&>().size(), 4u * (4 * 1024 * 1024 / 3));
  auto many = eval("Array.from({length: 16383}, (_, i) => i)");
  ASSERT_TRUE(many.ok()) << many.error();
  EXPECT_EQ(many->size(), 16383u);
  EXPECT_FALSE(eval("Array.from({length: 16384}, (_, i) => i)").ok());  // with the array itself
  auto holes = eval("(() => { const a = [1]; a.length = 3; return a; })()");
  ASSERT_TRUE(holes.ok());
  EXPECT_EQ(holes->dump(), "[1,null,null]");
  auto bytes = eval("new Uint8Array([7, 8])");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->dump(), R"({"0":7,"1":8})");  // as JSON.stringify writes it
  auto deep = eval("(() => { let v = 1; for (let i = 0; i < 64; i++) v = [v]; return v; })()");
  EXPECT_TRUE(deep.ok());
  shell::detail::JsonLimits small;
  small.max_values = 3;
  EXPECT_TRUE(eval("({a: 1, b: 2})", small).ok());
  EXPECT_FALSE(eval("({a: 1, b: 2, c: 3})", small).ok());
}

TEST_F(JscToJson, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    const char* js;
    const char* text;
  };
  const Case cases[] = {
      {"'say \\uDC00 this'", "say \xEF\xBF\xBD this"},
      {"'\\uD800'", "\xEF\xBF\xBD"},
      {"'a\\uD83D'", "a\xEF\xBF\xBD"},
      {"'\\u00e9\\uD83D\\uDE00\\uDFFF!'", "\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD!"},
      {"'plain \\u00e9'", "plain \xC3\xA9"},
      {"''", ""},
  };
  for (const auto& c : cases) {
    auto r = eval((std::string("({t: ") + c.js + "})").c_str());
    ASSERT_TRUE(r.ok()) << c.js;
    EXPECT_EQ((*r)["t"], c.text) << c.js;
    JSCValue* v = jsc_context_evaluate(m_ctx, c.js, -1);
    EXPECT_EQ(shell::detail::jsc_to_string(v), c.text) << c.js;
    g_object_unref(v);
  }
  JSCValue* nul = jsc_context_evaluate(m_ctx, "'a\\u0000b'", -1);
  EXPECT_EQ(shell::detail::jsc_to_string(nul), std::string("a\0b", 3));
  g_object_unref(nul);
}

// The bridge's decision, before any argument is read.
TEST(BridgeRoute, DecidesFromCommandWindowPageAndRelayAddress) {
  shell::AccessRules rules;
  shell::Grant local;
  local.context = shell::Grant::Context::Local;
  local.window_labels = {"main", "private-*"};
  shell::Grant panel;
  panel.context = shell::Grant::Context::Remote;
  panel.pattern = url::UrlPattern::parse("https://panel.velko.test").value();
  panel.window_labels = {"main", "private-*"};
  for (const char* c : {"velko_app_ready", "shell.window.title"}) {
    rules.allowed[c] = {local, panel};
  }
  const std::string panel_origin = "https://panel.velko.test";
  const std::string local_origin = "velko-shell://localhost";
  using shell::Route;
  struct Case {
    const char* command;
    const char* label;
    bool provisional;
    const std::string* committed;
    const char* relay;
    Route expect;
  };
  const std::string none;
  const Case cases[] = {
      {"velko_app_ready", "main", false, &panel_origin, "https://panel.velko.test/app/x?y#z",
       Route::Application},
      {"shell.window.title", "main", false, &panel_origin, "https://panel.velko.test/",
       Route::Core},
      {"velko_app_ready", "private-1", false, &local_origin, "velko-shell://localhost/index.html",
       Route::Application},
      {"", "main", false, &panel_origin, "https://panel.velko.test/", Route::Invalid},
      // A call that arrives while the next page is loading belongs to neither page.
      {"velko_app_ready", "main", true, &panel_origin, "https://panel.velko.test/", Route::Refused},
      {"velko_app_ready", "main", false, &none, "https://panel.velko.test/", Route::Refused},
      // The relay's own address must have the committed page's origin.
      {"velko_app_ready", "main", false, &panel_origin, "https://other.test/", Route::Refused},
      {"velko_app_ready", "main", false, &panel_origin, "https://panel.velko.test:8443/",
       Route::Refused},
      {"velko_app_ready", "main", false, &panel_origin, "http://panel.velko.test/", Route::Refused},
      {"velko_app_ready", "main", false, &panel_origin, "not a url", Route::Refused},
      {"velko_app_ready", "main", false, &local_origin, "velko-shell://elsewhere/index.html",
       Route::Refused},
      // Same origin, but a page the rule does not admit, a label it does not know, a command
      // it does not list.
      {"velko_app_ready", "velko-game", false, &panel_origin, "https://panel.velko.test/",
       Route::Refused},
      {"velko_window_ctl", "main", false, &panel_origin, "https://panel.velko.test/",
       Route::Refused},
      {"Velko_app_ready", "main", false, &panel_origin, "https://panel.velko.test/",
       Route::Refused},
  };
  const std::string other = "https://other.test";
  EXPECT_EQ(
      shell::route_call({"velko_app_ready", "https://other.test/"}, {"main", false, other}, rules),
      Route::Refused);
  for (const auto& c : cases) {
    shell::PageState page{c.label, c.provisional, *c.committed};
    EXPECT_EQ(shell::route_call({c.command, c.relay}, page, rules), c.expect)
        << c.command << " / " << c.label << " / " << c.relay;
    // The same decision when the committed address was parsed once already: as the relay's own
    // address, and as another address of the same origin.
    if (auto same = url::Url::parse(c.relay)) {
      shell::PageState cached{c.label, c.provisional, *c.committed, c.relay, &same.value()};
      EXPECT_EQ(shell::route_call({c.command, c.relay}, cached, rules), c.expect)
          << "cached: " << c.command << " / " << c.label << " / " << c.relay;
    }
    auto elsewhere = url::Url::parse("https://panel.velko.test/elsewhere");
    shell::PageState other_page{c.label, c.provisional, *c.committed,
                                "https://panel.velko.test/elsewhere", &elsewhere.value()};
    EXPECT_EQ(shell::route_call({c.command, c.relay}, other_page, rules), c.expect)
        << "other page: " << c.command << " / " << c.label << " / " << c.relay;
  }
}

TEST(BridgeRoute, OriginKeysKeepOpaqueOriginsApart) {
  auto key = [](const char* u) { return shell::origin_key(url::Url::parse(u).value()); };
  EXPECT_EQ(key("https://Panel.velko.test/a?b"), "https://panel.velko.test");
  EXPECT_EQ(key("https://panel.velko.test:443/"), "https://panel.velko.test");
  EXPECT_NE(key("https://panel.velko.test:8443/"), key("https://panel.velko.test/"));
  EXPECT_EQ(key("velko-shell://localhost/index.html"), "velko-shell://localhost");
  EXPECT_NE(key("velko-shell://localhost/"), key("other-scheme://localhost/"));
  EXPECT_NE(key("velko-shell://localhost/"), key("data:text/html,x"));
}

TEST(DownloadPolicy, KeepsOnlyDownloadsOfAnAdmittedPageFromItsOwnOrigin) {
  shell::AccessRules rules;
  shell::Grant panel;
  panel.context = shell::Grant::Context::Remote;
  panel.pattern = url::UrlPattern::parse("https://panel.velko.test").value();
  panel.window_labels = {"main"};
  rules.allowed["velko_app_ready"] = {panel};
  struct Case {
    const char* label;
    const char* committed;
    const char* referrer;
    bool keep;
  };
  const Case cases[] = {
      {"main", "https://panel.velko.test/app/x", "https://panel.velko.test/app/x", true},
      {"main", "https://panel.velko.test/app/x", "https://panel.velko.test/", true},
      // A frame of another origin, no referrer at all, a foreign page in the window, a window
      // the rule does not know.
      {"main", "https://panel.velko.test/app/x", "https://other.test/frame.html", false},
      {"main", "https://panel.velko.test/app/x", "", false},
      {"main", "https://other.test/", "https://other.test/", false},
      {"velko-game", "https://panel.velko.test/app/x", "https://panel.velko.test/app/x", false},
      {"main", "", "https://panel.velko.test/", false},
  };
  for (const auto& c : cases) {
    auto parsed = url::Url::parse(c.committed);
    std::string origin = parsed ? shell::origin_key(*parsed) : std::string();
    shell::PageState page{c.label, false, origin};
    EXPECT_EQ(shell::keep_download(page, c.committed, c.referrer, rules), c.keep)
        << c.label << " / " << c.committed << " / " << c.referrer;
  }
}

TEST(DownloadPolicy, NamesArePlainFileNamesThatReplaceNothing) {
  struct Case {
    const char* suggested;
    const char* name;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},
      {"..\\x.desktop", "x.desktop"},
      {"dir/", "download"},
      {"", "download"},
      {"...", "download"},
      {"a\nb\tc.txt", "abc.txt"},
      {"name. . .", "name"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::safe_download_name(c.suggested), c.name) << c.suggested;
  EXPECT_EQ(shell::safe_download_name(std::string(300, 'a')).size(), 200u);
  std::string long_utf8;
  for (int i = 0; i < 150; ++i) long_utf8 += "\xC3\xA9";
  EXPECT_EQ(shell::safe_download_name(long_utf8).size(), 200u);  // whole characters only

  std::set<std::string> existing = {"a.txt", "a (1).txt", "noext", "noext (1)"};
  auto taken = [&](const std::string& n) { return existing.count(n) > 0; };
  EXPECT_EQ(shell::unused_download_name("b.txt", taken), "b.txt");
  EXPECT_EQ(shell::unused_download_name("a.txt", taken), "a (2).txt");
  EXPECT_EQ(shell::unused_download_name("noext", taken), "noext (2)");
  EXPECT_EQ(shell::unused_download_name("x", [](const std::string&) { return true; }), "");
}

}  // namespace

// The relay's one-string call and its header-only form, split back into their parts.
TEST(BridgeMessage, SplitsTheHeaderFromTheArguments) {
  using shell::detail::split_call;
  struct Case {
    std::string_view text;
    bool ok;
    std::string_view doc, href, cmd, args;
  };
  const Case cases[] = {
      {"d\nhttps://a.test/\n13\ntts_available{}", true, "d", "https://a.test/", "tts_available",
       "{}"},
      // The command may hold line breaks and braces; its length (in UTF-16 units) decides.
      {"d\nh\n4\na\n{}{\"x\":1}", true, "d", "h", "a\n{}", "{\"x\":1}"},
      // U+00E9 is one unit (two bytes), U+1F600 two units (four bytes).
      {"d\nh\n2\n\xC3\xA9z[1]", true, "d", "h", "\xC3\xA9z", "[1]"},
      {"d\nh\n2\n\xF0\x9F\x98\x80[1]", true, "d", "h", "\xF0\x9F\x98\x80", "[1]"},
      {"d\nh\n1\n\xF0\x9F\x98\x80[1]", false},  // half a surrogate pair
      {"d\nh\n0\n{}", true, "d", "h", "", "{}"},
      {std::string_view("d\nh\n4\nno\0x{}", 12), true, "d", "h", std::string_view("no\0x", 4),
       "{}"},
      {"d\nh\n9\nshort", false},
      {"d\nh\nx\ncmd{}", false},
      {"d\nh\n-1\ncmd{}", false},
      {"d\nh\n\ncmd{}", false},
      {"d\nh", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = split_call(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->document, c.doc) << c.text;
    EXPECT_EQ(r->relay_address, c.href) << c.text;
    EXPECT_EQ(r->command, c.cmd) << c.text;
    EXPECT_EQ(r->args_json, c.args) << c.text;
  }
  auto h = shell::detail::split_header("d\nhttps://a.test/x\nvelko_dorvik_chunk\nrest");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->relay_address, "https://a.test/x");
  EXPECT_EQ(h->command, "velko_dorvik_chunk\nrest");
  EXPECT_FALSE(shell::detail::split_header("d only"));
}

// Arguments as JSON.stringify wrote them: unpaired surrogates mended, the bounds as jsc_to_json's.
TEST(BridgeMessage, ParsesArgumentTextWithinBounds) {
  using shell::detail::parse_args_json;
  struct Case {
    std::string_view text;
    std::string_view expect;  // the value's JSON text, or the error
    bool ok = true;
  };
  const Case cases[] = {
      {"{}", "{}"},
      {R"({"t":"say \udc00 this","k":"a\ud800"})",
       "{\"k\":\"a\xEF\xBF\xBD\",\"t\":\"say "
       "\xEF\xBF\xBD this\"}"},
      {R"(["\ud83d\ude00","\ud83d","\ude00\ud83d","\\ud800"])",
       "[\"\xF0\x9F\x98\x80\",\"\xEF\xBF\xBD\",\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"\\\\ud800\"]"},
      {R"({"i":5,"n":-2,"f":1.5,"big":1152921504606846976,"z":null})",
       R"({"big":1152921504606846976,"f":1.5,"i":5,"n":-2,"z":null})"},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
       "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
       "nested too deeply", false},
      {"{\"a\"", "not JSON", false},
  };
  for (const auto& c : cases) {
    auto r = parse_args_json(c.text);
    ASSERT_EQ(static_cast<bool>(r), c.ok) << c.text;
    EXPECT_EQ(r ? r->dump() : r.error(), c.expect) << c.text;
  }
  std::string many = "[0";
  for (int i = 0; i < 20000; ++i) many += ",0";
  many += "]";
  EXPECT_EQ(parse_args_json(many).error(), "too many values");
  shell::detail::JsonLimits small;
  small.max_bytes = 8;
  EXPECT_EQ(parse_args_json(R"({"data":"123456789"})", small).error(), "too large");
  EXPECT_TRUE(parse_args_json(R"({"data":"12"})", small));
}
