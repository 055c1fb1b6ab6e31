#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <future>

#include "platform/shell/access.h"
#include "platform/shell/app.h"
#include "platform/shell/invoke.h"
#include "platform/shell/jsc_json.h"

namespace {

using shell::Json;

shell::Invoke call_with(Json payload, std::optional<std::string> binary = std::nullopt) {
  shell::Invoke c{"some_command", shell::Payload{std::move(payload), std::move(binary)},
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

TEST(ArgumentReaders, ABinaryPayloadHasNoMembersToRead) {
  auto c = call_with(Json::object(), std::string("\x01\x02", 2));
  auto r = shell::required_string(c, "data");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("binary"), std::string::npos);
  EXPECT_FALSE(shell::optional_string(c, "x").ok());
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
  std::optional<Json> eval(const char* js) {
    JSCValue* v = jsc_context_evaluate(m_ctx, js, -1);
    auto j = shell::detail::jsc_to_json(v);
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
  EXPECT_FALSE(eval("(() => { const o = {}; o.self = o; return o; })()").has_value());
}

TEST_F(JscToJson, LargeStringsArriveWhole) {
  auto j = eval("({data: 'A'.repeat(3 * 1024 * 1024)})");
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["data"].get_ref<const std::string&>().size(), 3u * 1024 * 1024);
}

}  // namespace
