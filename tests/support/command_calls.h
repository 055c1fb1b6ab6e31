// Calling a page command the way the shell does, with a headless application, and capturing its
// one answer. Header only.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/runtime.h"
#include "platform/shell/app.h"
#include "platform/shell/invoke.h"

namespace velko_test {

// A call of command with payload whose answer goes to deliver.
inline shell::Invoke make_call(const std::string& command, shell::Json payload,
                               std::function<void(shell::Answer)> deliver,
                               std::optional<shell::App> app = std::nullopt) {
  return shell::Invoke{command,
                       shell::Payload{std::move(payload)},
                       std::nullopt,
                       app ? *app : shell::App::headless(shell::Manifest{}, nullptr),
                       shell::make_reply(std::move(deliver)),
                       ""};
}

// The text form of an answer: the JSON text of a value, or "error: " and the error text.
inline std::string answer_text(const shell::Answer& a) {
  return a.ok ? a.text : "error: " + a.text;
}

// Runs a synchronous command and gives its answer's text form; a command that returns without
// answering gives "<returned without answering>".
inline std::string sync_answer(void (*command)(shell::Invoke&), const std::string& name,
                               shell::Json payload = shell::Json::object()) {
  auto answer = std::make_shared<std::optional<shell::Answer>>();
  shell::Invoke call =
      make_call(name, std::move(payload), [answer](shell::Answer a) { *answer = std::move(a); });
  command(call);
  if (!answer->has_value()) return "<returned without answering>";
  return answer_text(**answer);
}

// Starts a command task and waits for its one answer's text form ("<no answer>" after a minute:
// only a guard against a hang).
inline std::string task_answer(const std::string& command, shell::Json payload,
                               const std::function<void(shell::Invoke)>& start) {
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  auto answered = promise->get_future();
  start(make_call(command, std::move(payload),
                  [promise](shell::Answer a) { promise->set_value(std::move(a)); }));
  if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    return "<no answer>";
  }
  return answer_text(answered.get());
}

inline std::string task_answer(const std::string& command, shell::Json payload,
                               runtime::Task (*task)(shell::Invoke)) {
  return task_answer(command, std::move(payload), [task](shell::Invoke c) { task(std::move(c)); });
}

}  // namespace velko_test
