#include "platform/shell/invoke.h"

#include "platform/shell/jsc_json.h"

namespace shell {

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return s;
}

std::string not_found_error(std::string_view command) {
  std::string s = "command ";
  s.append(command).append(" not found");
  return s;
}

std::string refused_error(std::string_view command) {
  std::string s = "command ";
  s.append(command).append(" not allowed by the access rules");
  return s;
}

namespace {

// The member, or nullptr when it is absent.
velko::Result<const Json*> member(const Invoke& call, std::string_view key) {
  if (call.payload.large) {
    if (const Json* big = call.payload.large->find(key)) return big;
  }
  const Json& v = call.payload.value;
  if (!v.is_object()) return static_cast<const Json*>(nullptr);
  auto it = v.find(key);
  if (it == v.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

}  // namespace

Result<std::string_view> required_string_view(const Invoke& call, std::string_view key) {
  auto m = member(call, key);
  if (!m) return velko::err(m.error());
  if (!*m) return velko::err(argument_error(call.command, key, "missing required key"));
  if (!(*m)->is_string()) {
    return velko::err(argument_error(call.command, key, "expected a string"));
  }
  return std::string_view((*m)->get_ref<const std::string&>());
}

Result<DecodedBytes> required_base64(const Invoke& call, std::string_view key,
                                     Base64Decoder decode) {
  DecodedBytes out;
  if (call.payload.large) {
    if (auto bytes = call.payload.large->engine_base64(key, out.holder)) {
      out.bytes = *bytes;
      return out;
    }
  }
  auto text = required_string_view(call, key);
  if (!text) return velko::err(text.error());
  auto decoded = decode(*text);
  if (!decoded) return velko::err(decoded.error());
  auto owned = std::make_shared<std::string>(std::move(decoded).value());
  out.bytes = *owned;
  out.holder = std::move(owned);
  return out;
}

Result<std::string> required_string(const Invoke& call, std::string_view key) {
  auto v = required_string_view(call, key);
  if (!v) return velko::err(v.error());
  return std::string(*v);
}

Result<std::optional<std::string>> optional_string(const Invoke& call, std::string_view key) {
  auto m = member(call, key);
  if (!m) return velko::err(m.error());
  if (!*m || (*m)->is_null()) return std::optional<std::string>();
  if (!(*m)->is_string()) {
    return velko::err(argument_error(call.command, key, "expected a string or null"));
  }
  return std::optional<std::string>((*m)->get<std::string>());
}

Result<std::optional<double>> optional_number(const Invoke& call, std::string_view key) {
  auto m = member(call, key);
  if (!m) return velko::err(m.error());
  if (!*m || (*m)->is_null()) return std::optional<double>();
  if (!(*m)->is_number()) {
    return velko::err(argument_error(call.command, key, "expected a number or null"));
  }
  return std::optional<double>((*m)->get<double>());
}

Result<std::optional<uint64_t>> optional_unsigned(const Invoke& call, std::string_view key) {
  auto m = member(call, key);
  if (!m) return velko::err(m.error());
  if (!*m || (*m)->is_null()) return std::optional<uint64_t>();
  const Json& v = **m;
  if (v.is_number_unsigned()) return std::optional<uint64_t>(v.get<uint64_t>());
  if (v.is_number_integer() && v.get<int64_t>() >= 0) {
    return std::optional<uint64_t>(static_cast<uint64_t>(v.get<int64_t>()));
  }
  return velko::err(
      argument_error(call.command, key, "expected an unsigned integer from 0 to 2^64-1 or null"));
}

Result<Window> calling_window(const Invoke& call) {
  if (!call.window) return velko::err(std::string(NOT_A_WEBVIEW_WINDOW));
  return *call.window;
}

Reply::~Reply() = default;

namespace {
void deliver(const std::shared_ptr<detail::ReplyState>& s, Answer a) {
  if (!s) return;
  bool expected = false;
  if (!s->answered.compare_exchange_strong(expected, true)) return;
  if (s->deliver) s->deliver(std::move(a));
}
}  // namespace

void Reply::ok(const Json& value) {
  deliver(m_state, Answer{true, value.dump(-1, ' ', false, Json::error_handler_t::replace)});
}
void Reply::ok_raw(std::string json_text) { deliver(m_state, Answer{true, std::move(json_text)}); }
void Reply::error(std::string text) { deliver(m_state, Answer{false, std::move(text)}); }
bool Reply::answered() const { return m_state && m_state->answered.load(); }

Reply make_reply(std::function<void(Answer)> fn) {
  auto s = std::make_shared<detail::ReplyState>();
  s->deliver = std::move(fn);
  return Reply(std::move(s));
}

}  // namespace shell
