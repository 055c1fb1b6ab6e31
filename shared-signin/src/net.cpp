#include "shared-signin/src/net.h"

#include <curl/curl.h>
#include <string.h>

#include <mutex>

#include "shared-signin/src/settings.h"

namespace signin {

namespace {

constexpr const char* USER_AGENT = "VelkoDesktop-Signin/0.1.0";
// Far above any reply of these calls; a body that keeps coming is cut off here rather than
// filling memory until the timeout.
constexpr std::size_t MAX_BODY = 1 << 20;

struct SlistFree {
  void operator()(curl_slist* list) const {
    // The header lists may hold an access token.
    for (curl_slist* l = list; l; l = l->next) explicit_bzero(l->data, strlen(l->data));
    curl_slist_free_all(list);
  }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// One transfer's view of the reply while libcurl reads it.
struct Transfer {
  CURL* curl = nullptr;
  bool read_body = true;
  bool headers_done = false;
  long status = 0;
  std::string body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // The blank line ends a header block; interim (1xx) blocks are followed by the real one.
  if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      t->status = code;
      t->headers_done = true;
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Stop at once when the body is not needed: the status alone decides.
  if (!t->read_body || t->status < 200 || t->status > 299) return 0;
  if (t->body.size() + n > MAX_BODY) return 0;
  t->body.append(data, n);
  return n;
}

// The JSON library skips a leading byte-order mark and takes a NUL byte for the end of the text;
// neither is JSON.
std::optional<nlohmann::json> parse_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Compact JSON with keys in byte order (the library's object is an ordered map); nothing when a
// text is not UTF-8, which is a request that cannot be built.
std::optional<std::string> body_text(const nlohmann::json& body) {
  try {
    return body.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// The common steps of the three calls that read a reply.
velko::Result<nlohmann::json, NetError> exchange(HttpClient& client, const nlohmann::json& body,
                                                 std::string path, std::string authorization = {}) {
  auto text = body_text(body);
  if (!text) return velko::err(NetError::Unavailable);
  HttpClient::Request request;
  request.path = std::move(path);
  request.body = std::move(*text);
  request.authorization = std::move(authorization);
  auto reply = client.post_json(request);
  explicit_bzero(request.authorization.data(), request.authorization.size());
  if (!reply) return velko::err(NetError::Unavailable);
  return read_json_response(*reply);
}

const nlohmann::json* field(const nlohmann::json& j, const char* name) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(name);
  return it == j.end() ? nullptr : &*it;
}

const std::string* string_field(const nlohmann::json& j, const char* name) {
  const nlohmann::json* f = field(j, name);
  return f && f->is_string() ? f->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

void signin_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view net_error_name(NetError e) {
  switch (e) {
    case NetError::Unauthorized:
      return "Unauthorized";
    case NetError::Unavailable:
      return "Unavailable";
    case NetError::BadReply:
      return "BadReply";
  }
  return "Unavailable";
}

bool valid_header_value(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

void HttpClient::CurlCleanup::operator()(CURL* curl) const { curl_easy_cleanup(curl); }

HttpClient::Settings HttpClient::signin_settings() { return Settings{4000, 8000, USER_AGENT}; }

HttpClient::Settings HttpClient::plain_settings() { return Settings{0, 30000, {}}; }

HttpClient::HttpClient(std::string origin, Settings settings)
    : m_origin(std::move(origin)), m_settings(std::move(settings)) {
  signin_global_init();
  m_curl.reset(curl_easy_init());
  if (m_curl && !apply(m_curl.get())) m_curl.reset();
}

HttpClient::HttpClient(std::string origin) : HttpClient(origin, signin_settings()) {
  if (!m_curl) *this = HttpClient(std::move(origin), plain_settings());
}

HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

// The options every request starts from. A test flavour trusts its one certificate beside the
// system store; a release build leaves libcurl's trust as it is and reads nothing else for it.
bool HttpClient::apply(CURL* curl) const {
  bool ok = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_settings.total_timeout_ms) == CURLE_OK;
  if (ok && m_settings.connect_timeout_ms > 0) {
    ok = curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, m_settings.connect_timeout_ms) ==
         CURLE_OK;
  }
  if (ok && !m_settings.user_agent.empty()) {
    ok = curl_easy_setopt(curl, CURLOPT_USERAGENT, m_settings.user_agent.c_str()) == CURLE_OK;
  }
  if (ok && !TEST_CA.empty()) {
    static const std::string test_ca(TEST_CA);
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const char* system_dir = info && info->capath ? info->capath : "/etc/ssl/certs";
    ok = curl_easy_setopt(curl, CURLOPT_CAINFO, test_ca.c_str()) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_CAPATH, system_dir) == CURLE_OK;
  }
  return ok;
}

std::optional<HttpReply> HttpClient::post_json(const Request& request) {
  CURL* curl = m_curl.get();
  if (!curl) return std::nullopt;
  // Reset keeps the connection cache, so the second call of a flow may reuse the connection.
  curl_easy_reset(curl);
  if (!apply(curl)) return std::nullopt;

  Slist headers;
  auto add = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return false;
    headers.release();
    headers.reset(next);
    return true;
  };
  if (!add("Content-Type: application/json") || !add("Expect:")) return std::nullopt;
  if (!request.authorization.empty()) {
    if (!valid_header_value(request.authorization)) return std::nullopt;
    std::string line = "Authorization: " + request.authorization;
    bool added = add(line);
    explicit_bzero(line.data(), line.size());
    if (!added) return std::nullopt;
  }

  Transfer t;
  t.curl = curl;
  t.read_body = request.read_body;
  std::string url = m_origin + request.path;
  bool ok = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  if (!ok) return std::nullopt;

  CURLcode rc = curl_easy_perform(curl);
  // Drop the pointers into this frame before anything else can use the handle.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  if (!t.headers_done) return std::nullopt;
  HttpReply reply;
  reply.status = t.status;
  reply.body = std::move(t.body);
  reply.body_complete = rc == CURLE_OK;
  return reply;
}

HttpClient signin_http_client() { return HttpClient(std::string(PANEL_ORIGIN)); }

HttpClient signin_http_client(std::string origin) { return HttpClient(std::move(origin)); }

velko::Result<nlohmann::json, NetError> read_json_response(const HttpReply& reply) {
  if (reply.status == 401 || reply.status == 403) return velko::err(NetError::Unauthorized);
  if (reply.status < 200 || reply.status > 299) return velko::err(NetError::Unavailable);
  if (!reply.body_complete) return velko::err(NetError::BadReply);
  auto j = parse_json(reply.body);
  if (!j) return velko::err(NetError::BadReply);
  return std::move(*j);
}

velko::Result<TokenPair, NetError> refresh_tokens(HttpClient& client,
                                                  std::string_view refresh_token) {
  nlohmann::json body = {{"refreshToken", std::string(refresh_token)}};
  auto reply = exchange(client, body, "/api/auth/refresh");
  if (!reply) return velko::err(reply.error());
  const std::string* token = string_field(*reply, "token");
  const std::string* refresh = string_field(*reply, "refreshToken");
  if (!token || !refresh) return velko::err(NetError::BadReply);
  return TokenPair{*token, *refresh};
}

velko::Result<std::string, NetError> request_ticket(HttpClient& client,
                                                    std::string_view access_token) {
  nlohmann::json body = {{"panel", "yelt-desktop"}};
  std::string authorization = "Bearer " + std::string(access_token);
  auto reply = exchange(client, body, "/api/sso/ticket", std::move(authorization));
  if (!reply) return velko::err(reply.error());
  const std::string* ticket = string_field(*reply, "ticket");
  if (!ticket || ticket->size() < 16) return velko::err(NetError::BadReply);
  return *ticket;
}

velko::Result<SessionGrant, NetError> client_session(HttpClient& client, std::string_view ticket) {
  nlohmann::json body = {{"ticket", std::string(ticket)}};
  auto reply = exchange(client, body, "/api/sso/client-session");
  if (!reply) return velko::err(reply.error());
  const nlohmann::json* user = field(*reply, "user");
  const std::string* id = user ? string_field(*user, "id") : nullptr;
  const std::string* token = string_field(*reply, "token");
  const std::string* refresh = string_field(*reply, "refreshToken");
  if (!id || id->empty() || !token || !refresh) return velko::err(NetError::BadReply);
  return SessionGrant{*id, *token, *refresh};
}

void logout_everywhere(HttpClient& client, std::string_view refresh_token) {
  nlohmann::json body = {{"everywhere", true}, {"refreshToken", std::string(refresh_token)}};
  auto text = body_text(body);
  if (!text) return;
  HttpClient::Request request;
  request.path = "/api/auth/logout";
  request.body = std::move(*text);
  request.read_body = false;
  (void)client.post_json(request);
}

}  // namespace signin
