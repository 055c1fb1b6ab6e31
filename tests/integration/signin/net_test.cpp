// The panel-server calls against the local test panel (tests/support/services --panel): what is
// sent, and how every kind of failure of the server maps to a NetError within the client's
// bounds.
#include "shared-signin/src/net.h"

#include <gtest/gtest.h>

#include <chrono>

#include "shared-signin/src/settings.h"
#include "tests/support/panel_client.h"

namespace signin {
namespace {

using testpanel::LoggedRequest;
using testpanel::PanelClient;

// Far above the client's own bounds (4 s connect, 8 s total); only a hang exceeds it.
constexpr auto HANG = std::chrono::seconds(20);

class PanelCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PanelClient::available()) << "run under tests/support/services --panel";
    ASSERT_EQ(PANEL_ORIGIN, "https://panel.velko.test") << "configure the test flavour's origin";
    panel.reset_all();
  }

  // The one request that reached the panel for the path.
  LoggedRequest only_request(std::string_view path) {
    auto requests = panel.requests(path);
    EXPECT_EQ(requests.size(), 1u) << path;
    return requests.empty() ? LoggedRequest{} : requests.front();
  }

  void expect_common_headers(const LoggedRequest& r) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.host, "panel.velko.test");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "VelkoDesktop-Signin/0.1.0");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  }

  PanelClient panel;
  HttpClient client = signin_http_client();
};

TEST_F(PanelCalls, ClientCarriesTheSigninSettings) {
  EXPECT_TRUE(client.usable());
  EXPECT_EQ(client.origin(), "https://panel.velko.test");
  EXPECT_EQ(client.settings().connect_timeout_ms, 4000);
  EXPECT_EQ(client.settings().total_timeout_ms, 8000);
  EXPECT_EQ(client.settings().user_agent, "VelkoDesktop-Signin/0.1.0");
}

TEST_F(PanelCalls, RefreshSendsTheTokenAndGivesTheRotatedPair) {
  std::string rt = panel.seed_refresh_token("user-1");
  auto pair = refresh_tokens(client, rt);
  ASSERT_TRUE(pair.ok()) << net_error_name(pair.error());
  EXPECT_FALSE(pair->token.empty());
  EXPECT_NE(pair->refresh_token, rt);

  LoggedRequest r = only_request("/api/auth/refresh");
  expect_common_headers(r);
  EXPECT_EQ(r.body, R"({"refreshToken":")" + rt + R"("})");
  EXPECT_FALSE(r.header("Authorization"));

  auto state = panel.signin_state();
  EXPECT_EQ(state["refreshTokens"][pair->refresh_token], "user-1");
  EXPECT_EQ(state["accessTokens"][pair->token], "user-1");
  EXPECT_FALSE(state["refreshTokens"].contains(rt)) << "the old token is spent";
}

TEST_F(PanelCalls, TicketRequestCarriesTheBearerTokenAndThePanelName) {
  std::string access = panel.seed_access_token("user-2");
  auto ticket = request_ticket(client, access);
  ASSERT_TRUE(ticket.ok()) << net_error_name(ticket.error());
  EXPECT_GE(ticket->size(), 16u);
  EXPECT_EQ(panel.signin_state()["tickets"][*ticket], "user-2");

  LoggedRequest r = only_request("/api/sso/ticket");
  expect_common_headers(r);
  EXPECT_EQ(r.header("Authorization"), "Bearer " + access);
  EXPECT_EQ(r.body, R"({"panel":"yelt-desktop"})");
}

TEST_F(PanelCalls, TextsAreSentUnchanged) {
  auto ticket = request_ticket(client, "  spaced token ");
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error(), NetError::Unauthorized);
  EXPECT_EQ(only_request("/api/sso/ticket").header("Authorization"), "Bearer   spaced token ");

  auto grant = client_session(client, " t\"\\\xC3\xA9 ");
  ASSERT_FALSE(grant.ok());
  EXPECT_EQ(only_request("/api/sso/client-session").body, R"({"ticket":" t\"\\)"
                                                          "\xC3\xA9"
                                                          R"( "})");
}

TEST_F(PanelCalls, AccessTokenThatCannotFormAHeaderIsNeverSent) {
  for (const std::string& bad :
       {std::string("tok\r\nX-Injected: 1"), std::string("tok\0en", 6), std::string("tok\x7F")}) {
    auto ticket = request_ticket(client, bad);
    ASSERT_FALSE(ticket.ok());
    EXPECT_EQ(ticket.error(), NetError::Unavailable);
  }
  EXPECT_TRUE(panel.requests().empty());
}

TEST_F(PanelCalls, ClientSessionGivesTheGrantOfTheTicket) {
  std::string ticket = panel.seed_ticket("user-3");
  auto grant = client_session(client, ticket);
  ASSERT_TRUE(grant.ok()) << net_error_name(grant.error());
  EXPECT_EQ(grant->user_id, "user-3");
  EXPECT_FALSE(grant->token.empty());
  EXPECT_FALSE(grant->refresh_token.empty());

  LoggedRequest r = only_request("/api/sso/client-session");
  expect_common_headers(r);
  EXPECT_EQ(r.body, R"({"ticket":")" + ticket + R"("})");

  auto again = client_session(client, ticket);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), NetError::Unauthorized) << "a ticket is good for one session";
}

TEST_F(PanelCalls, LogoutSendsEverywhereBeforeTheTokenAndIgnoresTheReply) {
  std::string rt = panel.seed_refresh_token("user-4");
  logout_everywhere(client, rt);
  LoggedRequest r = only_request("/api/auth/logout");
  expect_common_headers(r);
  EXPECT_EQ(r.body, R"({"everywhere":true,"refreshToken":")" + rt + R"("})");
  auto state = panel.signin_state();
  ASSERT_EQ(state["logouts"].size(), 1u);
  EXPECT_EQ(state["logouts"][0]["user"], "user-4");
  EXPECT_EQ(state["logouts"][0]["everywhere"], true);

  // Not even a body that never ends holds it up: the body is not read.
  panel.set_mode("/api/auth/logout", "endless");
  auto start = std::chrono::steady_clock::now();
  logout_everywhere(client, rt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, HANG);
  EXPECT_EQ(panel.requests("/api/auth/logout").size(), 2u);
}

struct FaultCase {
  std::string mode;
  std::optional<NetError> error;  // nullopt: the call succeeds
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.mode; }

class RefreshFaults : public PanelCalls, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RefreshFaults, MapsToItsNetErrorWithinTheClientBounds) {
  const FaultCase& c = GetParam();
  panel.set_mode("/api/auth/refresh", c.mode);
  auto start = std::chrono::steady_clock::now();
  auto pair = refresh_tokens(client, panel.seed_refresh_token("u"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, HANG);
  if (c.error) {
    ASSERT_FALSE(pair.ok());
    EXPECT_EQ(net_error_name(pair.error()), net_error_name(*c.error));
  } else {
    EXPECT_TRUE(pair.ok()) << net_error_name(pair.error());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RefreshFaults,
    ::testing::Values(
        FaultCase{"401", NetError::Unauthorized}, FaultCase{"403", NetError::Unauthorized},
        FaultCase{"404", NetError::Unavailable}, FaultCase{"500", NetError::Unavailable},
        FaultCase{"503", NetError::Unavailable}, FaultCase{"empty", NetError::BadReply},
        FaultCase{"garbage", NetError::BadReply}, FaultCase{"array", NetError::BadReply},
        FaultCase{"endless", NetError::BadReply}, FaultCase{"flood", NetError::BadReply},
        FaultCase{"silent", NetError::Unavailable}, FaultCase{"close", NetError::Unavailable},
        FaultCase{R"(json:{"token":1,"refreshToken":"r"})", NetError::BadReply},
        FaultCase{R"(json:{"token":"t"})", NetError::BadReply},
        FaultCase{R"(json:{"token":"","refreshToken":""})", std::nullopt},
        FaultCase{R"(json:  {"refreshToken":"r","token":"t","x":[]} )", std::nullopt}));

TEST_F(PanelCalls, TicketRepliesAreChecked) {
  const std::pair<std::string, std::optional<NetError>> cases[] = {
      {R"(json:{"ticket":"123456789012345"})", NetError::BadReply},
      {R"(json:{"ticket":"1234567890123456"})", std::nullopt},
      {R"(json:{"ticket":1234567890123456})", NetError::BadReply},
      {"array", NetError::BadReply},
      {"403", NetError::Unauthorized},
      {"503", NetError::Unavailable},
  };
  for (const auto& [mode, error] : cases) {
    panel.set_mode("/api/sso/ticket", mode);
    auto ticket = request_ticket(client, "access");
    if (error) {
      ASSERT_FALSE(ticket.ok()) << mode;
      EXPECT_EQ(ticket.error(), *error) << mode;
    } else {
      ASSERT_TRUE(ticket.ok()) << mode;
      EXPECT_EQ(*ticket, "1234567890123456");
    }
  }
}

TEST_F(PanelCalls, ClientSessionRepliesAreChecked) {
  const std::pair<std::string, std::optional<NetError>> cases[] = {
      {R"(json:{"user":{"id":""},"token":"t","refreshToken":"r"})", NetError::BadReply},
      {R"(json:{"user":"u","token":"t","refreshToken":"r"})", NetError::BadReply},
      {R"(json:{"user":{"id":7},"token":"t","refreshToken":"r"})", NetError::BadReply},
      {R"(json:{"user":{"id":"u"},"refreshToken":"r"})", NetError::BadReply},
      {R"(json:{"user":{"id":"u"},"token":"t"})", NetError::BadReply},
      {R"(json:{"user":{"id":"u"},"token":"t","refreshToken":""})", std::nullopt},
  };
  for (const auto& [mode, error] : cases) {
    panel.set_mode("/api/sso/client-session", mode);
    auto grant = client_session(client, "ticket");
    if (error) {
      ASSERT_FALSE(grant.ok()) << mode;
      EXPECT_EQ(grant.error(), *error) << mode;
    } else {
      ASSERT_TRUE(grant.ok()) << mode;
      EXPECT_EQ(grant->user_id, "u");
      EXPECT_EQ(grant->token, "t");
      EXPECT_EQ(grant->refresh_token, "");
    }
  }
}

TEST_F(PanelCalls, UnreachableServersGiveUnavailable) {
  const char* origins[] = {
      "https://refused.velko.test",     // nothing listens
      "https://silent.velko.test",      // accepts, never even finishes the handshake
      "https://panel.velko.test:9443",  // a certificate nobody trusts
      "https://no-such-host.velko.test",
  };
  for (const char* origin : origins) {
    HttpClient other = signin_http_client(origin);
    auto start = std::chrono::steady_clock::now();
    auto pair = refresh_tokens(other, "x");
    auto ticket = request_ticket(other, "x");
    auto grant = client_session(other, "x");
    logout_everywhere(other, "x");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4 * HANG) << origin;
    ASSERT_FALSE(pair.ok()) << origin;
    EXPECT_EQ(pair.error(), NetError::Unavailable) << origin;
    ASSERT_FALSE(ticket.ok()) << origin;
    EXPECT_EQ(ticket.error(), NetError::Unavailable) << origin;
    ASSERT_FALSE(grant.ok()) << origin;
    EXPECT_EQ(grant.error(), NetError::Unavailable) << origin;
  }
  EXPECT_TRUE(panel.requests().empty()) << "the untrusted server must not see a request";
}

}  // namespace
}  // namespace signin
