#include "tests/support/panel_client.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace testpanel {

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string decode_base64(std::string_view in) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    auto pos = alphabet.find(c);
    if (pos == std::string::npos) continue;
    value = (value << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

std::string field(const nlohmann::json& j, const char* name) {
  if (!j.is_object() || !j.contains(name) || !j[name].is_string()) {
    throw std::runtime_error(std::string("test panel reply lacks ") + name);
  }
  return j[name].get<std::string>();
}

}  // namespace

nlohmann::json Reply::json() const { return nlohmann::json::parse(body, nullptr, false); }

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  std::string want = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == want) return v;
  }
  return std::nullopt;
}

PanelClient::PanelClient()
    : PanelClient(env_or("VELKO_TEST_PANEL", "https://panel.velko.test"),
                  env_or("VELKO_TEST_CA", "")) {}

PanelClient::PanelClient(std::string origin, std::string ca_file)
    : m_origin(std::move(origin)), m_ca_file(std::move(ca_file)) {
  static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == 0; }();
  (void)initialised;
}

bool PanelClient::available() {
  const char* v = std::getenv("VELKO_TEST_PANEL");
  return v && *v;
}

Reply PanelClient::call(const char* method, std::string_view path, std::string_view body) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  Reply reply;
  if (!curl) return reply;
  std::string url = m_origin + std::string(path);
  std::string payload(body);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  if (!m_ca_file.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, m_ca_file.c_str());
  if (std::string_view(method) == "POST") {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
  }
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  if (curl_easy_perform(curl.get()) == CURLE_OK) {
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  }
  curl_slist_free_all(headers);
  return reply;
}

Reply PanelClient::get(std::string_view path) const { return call("GET", path, {}); }
Reply PanelClient::post(std::string_view path, std::string_view body) const {
  return call("POST", path, body);
}
Reply PanelClient::del(std::string_view path) const { return call("DELETE", path, {}); }

static void expect_ok(const Reply& r, std::string_view what) {
  if (r.status != 200) {
    throw std::runtime_error("test panel: " + std::string(what) + " gave status " +
                             std::to_string(r.status));
  }
}

void PanelClient::set_mode(std::string_view path, std::string_view mode) const {
  nlohmann::json rule = {{"path", std::string(path)}, {"mode", std::string(mode)}};
  expect_ok(post("/__control", rule.dump()), "set_mode");
}

void PanelClient::set_status(std::string_view path, int status) const {
  nlohmann::json rule = {{"path", std::string(path)}, {"mode", status}};
  expect_ok(post("/__control", rule.dump()), "set_status");
}

void PanelClient::reset_modes() const { expect_ok(del("/__control"), "reset_modes"); }

std::vector<LoggedRequest> PanelClient::requests() const {
  Reply r = get("/__requests");
  expect_ok(r, "requests");
  std::vector<LoggedRequest> out;
  for (const auto& e : r.json()) {
    LoggedRequest q;
    q.method = e.value("method", "");
    q.host = e.value("host", "");
    q.path = e.value("path", "");
    q.query = e.value("query", "");
    for (const auto& h : e["headers"]) {
      q.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    }
    q.body = decode_base64(e.value("body", ""));
    out.push_back(std::move(q));
  }
  return out;
}

std::vector<LoggedRequest> PanelClient::requests(std::string_view path) const {
  std::vector<LoggedRequest> out;
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

void PanelClient::clear_requests() const { expect_ok(del("/__requests"), "clear_requests"); }

nlohmann::json PanelClient::reports() const {
  Reply r = get("/__reports");
  expect_ok(r, "reports");
  return r.json();
}

void PanelClient::clear_reports() const { expect_ok(del("/__reports"), "clear_reports"); }

std::optional<nlohmann::json> PanelClient::wait_for_report(
    const std::function<bool(const nlohmann::json&)>& accept,
    std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const auto& report : reports()) {
      if (accept(report)) return report;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string PanelClient::seed_refresh_token(std::string_view user_id) const {
  Reply r = post("/__signin/seed", nlohmann::json{{"user", std::string(user_id)}}.dump());
  expect_ok(r, "seed");
  return field(r.json(), "refreshToken");
}

std::string PanelClient::seed_access_token(std::string_view user_id) const {
  Reply r = post("/__signin/access", nlohmann::json{{"user", std::string(user_id)}}.dump());
  expect_ok(r, "access");
  return field(r.json(), "token");
}

std::string PanelClient::seed_ticket(std::string_view user_id) const {
  Reply r = post("/__signin/ticket", nlohmann::json{{"user", std::string(user_id)}}.dump());
  expect_ok(r, "ticket");
  return field(r.json(), "ticket");
}

nlohmann::json PanelClient::signin_state() const {
  Reply r = get("/__signin/state");
  expect_ok(r, "signin_state");
  return r.json();
}

void PanelClient::reset_signin() const { expect_ok(del("/__signin/state"), "reset_signin"); }

void PanelClient::reset_all() const {
  reset_modes();
  clear_requests();
  clear_reports();
  reset_signin();
}

}  // namespace testpanel
