// Test-side client of the local test panel server (tests/support/panel_server.py): its control
// endpoints for faults, the request log, page reports and the sign-in state. Blocking libcurl
// calls; use from one thread at a time. Reads VELKO_TEST_PANEL (the panel's https origin) and
// VELKO_TEST_CA (the certificate it trusts) from the environment that tests/support/services
// exports.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testpanel {

struct Reply {
  long status = 0;  // 0: no reply
  std::string body;
  nlohmann::json json() const;  // discarded value when the body is not JSON
};

// One logged request as the server received it.
struct LoggedRequest {
  std::string method;
  std::string host;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // exact bytes

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

class PanelClient {
 public:
  // From VELKO_TEST_PANEL and VELKO_TEST_CA.
  PanelClient();
  PanelClient(std::string origin, std::string ca_file);

  const std::string& origin() const { return m_origin; }
  // Whether the environment names a test panel (tests skip themselves otherwise).
  static bool available();

  Reply get(std::string_view path) const;
  Reply post(std::string_view path, std::string_view body) const;
  Reply del(std::string_view path) const;

  // Faults: mode is "ok", "empty", "garbage", "array", "endless", "flood", "silent", "close",
  // "json:<text>", or a status code.
  void set_mode(std::string_view path, std::string_view mode) const;
  void set_status(std::string_view path, int status) const;
  void reset_modes() const;

  std::vector<LoggedRequest> requests() const;
  // Only the requests for one path.
  std::vector<LoggedRequest> requests(std::string_view path) const;
  void clear_requests() const;

  nlohmann::json reports() const;
  void clear_reports() const;
  // Polls /__reports until `accept` holds for one report or the timeout passes.
  std::optional<nlohmann::json> wait_for_report(
      const std::function<bool(const nlohmann::json&)>& accept,
      std::chrono::milliseconds timeout) const;

  // Sign-in state of the panel (panel_routes/signin.py).
  std::string seed_refresh_token(std::string_view user_id) const;
  std::string seed_access_token(std::string_view user_id) const;
  std::string seed_ticket(std::string_view user_id) const;
  nlohmann::json signin_state() const;
  void reset_signin() const;

  // Every reset at once: faults, request log, reports and sign-in state.
  void reset_all() const;

 private:
  Reply call(const char* method, std::string_view path, std::string_view body) const;

  std::string m_origin;
  std::string m_ca_file;
};

}  // namespace testpanel
