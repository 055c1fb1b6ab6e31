// The application: built from the Manifest, a command handler and a setup step; runs the GTK main
// loop on the main thread. App is a cheap, copyable handle that any thread may use: window
// requests and events are carried to the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/json.h"
#include "platform/shell/manifest.h"
#include "platform/shell/window.h"

namespace shell {

struct Invoke;

class App {
 public:
  explicit App(std::shared_ptr<detail::Core> core) : m_core(std::move(core)) {}

  std::optional<Window> window(const std::string& label) const;
  Result<Window> build_window(WindowBuilder builder) const;
  // Sends an event to every page that listens for it.
  Status emit(const std::string& event, const Json& payload) const;
  // The same with a ready JSON text, for payloads whose member order matters.
  Status emit_raw(const std::string& event, std::string json_text) const;
  // Asks the event loop to end with this exit code; fails when the loop is gone.
  Status exit(int code) const;
  const Manifest& manifest() const;

  // Managed state by type: the first registration of a type wins.
  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_raw(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  T* state() const {
    return static_cast<T*>(state_raw(typeid(T)));
  }

  const std::shared_ptr<detail::Core>& core() const { return m_core; }

  // An application without windows or event loop, for tests of commands: events go to sink and
  // window requests fail.
  static App headless(Manifest manifest,
                      std::function<void(const std::string& event, const Json& payload)> sink);

 private:
  bool manage_raw(std::type_index type, std::shared_ptr<void> value) const;
  void* state_raw(std::type_index type) const;
  std::shared_ptr<detail::Core> m_core;
};

// Returns true when the handler took the call (it then answers it, now or later); false leaves
// the call to the shell, which answers with its not-found error.
using CommandHandler = std::function<bool(Invoke&& call)>;
using SetupStep = std::function<Status(App& app)>;

struct Builder {
  Manifest manifest;
  CommandHandler handler;
  SetupStep setup;
};

// A test flavour's one extra trusted certificate, accepted for the named hosts only.
struct TlsTestTrust {
  std::string cert_path;
  std::vector<std::string> hosts;
};

// Runs the application on the calling (main) thread until it exits; gives the exit code, or the
// error that stopped building or starting it.
Result<int> run(Builder builder);
Result<int> run(Builder builder, std::optional<TlsTestTrust> trust);

// True on the GTK main thread.
bool on_main_thread();

// Runs fn on the main thread: at once when already there, else queued to the event loop.
void post_to_main(std::function<void()> fn);

// Queues fn to the event loop from any thread, the main thread included: it runs once the loop
// comes back to it, never inside the caller. Dropped unrun if the loop has ended.
void post_deferred(std::function<void()> fn);

}  // namespace shell
