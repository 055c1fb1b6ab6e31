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

namespace detail {
class LargeStrings;
}

struct Payload {
  Json value = Json::object();
  // Long top-level strings that crossed apart from value; the readers look there first.
  std::shared_ptr<detail::LargeStrings> large;
};

// Bytes decoded from an argument; the view stays valid while holder lives.
struct DecodedBytes {
  std::string_view bytes;
  std::shared_ptr<void> holder;
};
// A command's own Base64 decoder: the bytes, or the error to answer with.
using Base64Decoder = velko::Result<std::string> (*)(std::string_view text);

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
// A Base64 string argument as bytes. Canonical text is decoded by the engine where it lies (on
// the main thread, while the call is handled); any other text by decode, whose error is the answer.
Result<DecodedBytes> required_base64(const Invoke& call, std::string_view key,
                                     Base64Decoder decode);
Result<std::optional<std::string>> optional_string(const Invoke& call, std::string_view key);
Result<std::optional<double>> optional_number(const Invoke& call, std::string_view key);
Result<std::optional<uint64_t>> optional_unsigned(const Invoke& call, std::string_view key);
Result<Window> calling_window(const Invoke& call);

// Reads a call's arguments and answers the call with the first failing reader's error:
//
//   shell::Args args(call);
//   auto text = args.required_string("text");
//   auto rate = args.optional_number("rate");
//   if (!args) return;  // already answered
//
// After a failure the later reads read nothing and give empty values, so the answer is always
// the first error, as when each read is checked on its own.
class Args {
 public:
  explicit Args(Invoke& call) : m_call(call) {}
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  std::string required_string(std::string_view key) {
    return take(shell::required_string(m_call, key));
  }
  // Into call.payload; valid only while the call is neither changed nor moved.
  std::string_view required_string_view(std::string_view key) {
    return take(shell::required_string_view(m_call, key));
  }
  DecodedBytes required_base64(std::string_view key, Base64Decoder decode) {
    return take(shell::required_base64(m_call, key, decode));
  }
  std::optional<std::string> optional_string(std::string_view key) {
    return take(shell::optional_string(m_call, key));
  }
  std::optional<double> optional_number(std::string_view key) {
    return take(shell::optional_number(m_call, key));
  }
  std::optional<uint64_t> optional_unsigned(std::string_view key) {
    return take(shell::optional_unsigned(m_call, key));
  }
  // The calling web-view window (its absence is answered like an argument error).
  std::optional<Window> window() { return take_optional(shell::calling_window(m_call)); }

  explicit operator bool() const { return m_ok; }

 private:
  template <class T>
  T take(Result<T> r) {
    if (!m_ok) return T{};
    if (r) return std::move(r).value();
    m_ok = false;
    m_call.reply.error(r.error());
    return T{};
  }
  template <class T>
  std::optional<T> take_optional(Result<T> r) {
    if (!m_ok) return std::nullopt;
    if (r) return std::move(r).value();
    m_ok = false;
    m_call.reply.error(r.error());
    return std::nullopt;
  }

  Invoke& m_call;
  bool m_ok = true;
};

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);
std::string not_found_error(std::string_view command);
std::string refused_error(std::string_view command);
// For tests and for calls made by the program itself: a Reply whose answer goes to fn.
Reply make_reply(std::function<void(Answer)> fn);

inline constexpr std::string_view NOT_A_WEBVIEW_WINDOW = "caller is not a web-view window";

}  // namespace shell
