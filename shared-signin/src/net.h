// The panel-server calls of the shared sign-in over HTTPS (libcurl): the client every sign-in
// handle carries, the common reading of a reply, the four calls and their failure kinds. Every
// call blocks its thread until it ends, bounded by the client's timeouts; a client serves one
// thread at a time and is never shared between handles. Nothing here writes a diagnostic, and no
// token or ticket ever reaches an error text.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/base/result.h"

typedef void CURL;

namespace signin {

// Sets up libcurl for the process. Program main calls it before any thread starts; every client
// calls it as well (once per process), for programs that do not.
void signin_global_init();

enum class NetError {
  Unauthorized = 0,  // status 401 or 403
  Unavailable = 1,   // not sent, no reply, or a status outside 200 to 299
  BadReply = 2,      // body not read in time, not JSON, or a required field missing or wrong
};
std::string_view net_error_name(NetError e);

// What the server answered: the status, and the body when it was read.
struct HttpReply {
  long status = 0;
  std::string body;
  // False when reading the body failed (timeout, connection lost, body over the size bound).
  bool body_complete = true;
};

// A blocking HTTPS client bound to one base origin. Every request goes to the origin followed by
// its path, as a POST of a JSON body.
class HttpClient {
 public:
  struct Settings {
    long connect_timeout_ms = 0;  // 0: libcurl's own
    long total_timeout_ms = 30000;
    std::string user_agent;  // empty: none of the program's
  };

  // The sign-in settings (4 s connect, 8 s total, the sign-in User-Agent); when they cannot be
  // applied, the plain settings (30 s total, nothing else).
  explicit HttpClient(std::string origin);
  HttpClient(std::string origin, Settings settings);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  static Settings signin_settings();
  static Settings plain_settings();

  const std::string& origin() const { return m_origin; }
  const Settings& settings() const { return m_settings; }
  // False when not even the plain client could be built; every call then gives Unavailable.
  bool usable() const { return m_curl != nullptr; }

  struct Request {
    std::string path;
    std::string body;
    // The full Authorization header value; kept out of every diagnostic.
    std::string authorization;
    // The logout does not look at its reply: the transfer ends as soon as the status is known.
    bool read_body = true;
  };
  // Sends the request; nothing when no reply arrived (not sent, connection, TLS, timeout before
  // the reply's headers were complete).
  std::optional<HttpReply> post_json(const Request& request);

 private:
  struct CurlCleanup {
    void operator()(CURL* curl) const;
  };
  bool apply(CURL* curl) const;

  std::string m_origin;
  Settings m_settings;
  std::unique_ptr<CURL, CurlCleanup> m_curl;
};

// The sign-in client for PANEL_ORIGIN.
HttpClient signin_http_client();
// The same client for another origin (tests: a refused or a silent endpoint).
HttpClient signin_http_client(std::string origin);

// Status first (401 and 403 Unauthorized, any other outside 200 to 299 Unavailable), then the
// whole body as one JSON value (BadReply when it was not read or does not parse).
velko::Result<nlohmann::json, NetError> read_json_response(const HttpReply& reply);

struct TokenPair {
  std::string token;
  std::string refresh_token;
};

struct SessionGrant {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

velko::Result<TokenPair, NetError> refresh_tokens(HttpClient& client,
                                                  std::string_view refresh_token);
velko::Result<std::string, NetError> request_ticket(HttpClient& client,
                                                    std::string_view access_token);
velko::Result<SessionGrant, NetError> client_session(HttpClient& client, std::string_view ticket);
// Whatever happens is dropped; the reply body is not read.
void logout_everywhere(HttpClient& client, std::string_view refresh_token);

// Whether the text can stand in an HTTP header value: no control byte other than tab.
bool valid_header_value(std::string_view text);

}  // namespace signin
