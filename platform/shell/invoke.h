// A page's command call as the shell hands it to the command handler, the one-shot answer channel,
// and the argument readers every command uses. An Invoke may be moved to any thread; its Reply may
// be answered from any thread (the answer is carried to the main thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/shell/app.h"
#include "platform/shell/json.h"
#include "platform/shell/window.h"

namespace shell {

struct Payload {
  Json value = Json::object();
};

// What a command answered: a JSON text (ok) or an error text.
struct Answer {
  bool ok = false;
  std::string text;
};

namespace detail {
// Delivers the answer once; the shell's version carries it to the main thread and the page.
struct ReplyState {
  std::function<void(Answer)> deliver;
  std::atomic<bool> answered{false};
};
}  // namespace detail

class Reply {
 public:
  Reply() = default;
  explicit Reply(std::shared_ptr<detail::ReplyState> state) : m_state(std::move(state)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  ~Reply();

  // Each answers once; later answers are ignored.
  void ok(const Json& value);
  void ok_raw(std::string json_text);  // a ready JSON text
  void error(std::string text);
  bool answered() const;
  // Drops the channel without an answer (the shell then answers for it).
  std::shared_ptr<detail::ReplyState> release() { return std::move(m_state); }

 private:
  std::shared_ptr<detail::ReplyState> m_state;
};

struct Invoke {
  std::string command;
  Payload payload;
  std::optional<Window> window;  // the calling web-view window
  App app;                       // handle of the running application
  Reply reply;
  std::string page_url;  // address of the calling page when the call was made
};

// Argument readers. A failing reader gives the shell's argument error text.
Result<std::string> required_string(const Invoke& call, std::string_view key);
// The same without a copy, for large arguments (upload chunks): the view is into call.payload
// and is valid only while the call is neither changed nor moved.
Result<std::string_view> required_string_view(const Invoke& call, std::string_view key);
Result<std::optional<std::string>> optional_string(const Invoke& call, std::string_view key);
Result<std::optional<double>> optional_number(const Invoke& call, std::string_view key);
Result<std::optional<uint64_t>> optional_unsigned(const Invoke& call, std::string_view key);
Result<Window> calling_window(const Invoke& call);

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);
std::string not_found_error(std::string_view command);
std::string refused_error(std::string_view command);
// For tests and for calls made by the program itself: a Reply whose answer goes to fn.
Reply make_reply(std::function<void(Answer)> fn);

inline constexpr std::string_view NOT_A_WEBVIEW_WINDOW = "caller is not a web-view window";

}  // namespace shell
