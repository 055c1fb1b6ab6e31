// The shell's private application core: windows by id and label, managed state, the event loop's
// state and the one way onto the main thread. Window and App handles point at it. Everything
// that touches GTK or WebKit here is main-thread only (asserted in debug builds).
#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/invoke.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;

namespace shell::detail {

inline constexpr const char* BRIDGE_WORLD = "velko-bridge";
inline constexpr const char* MESSAGE_HANDLER = "velkoShell";

struct WindowImpl {
  uint64_t id = 0;
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK; destroyed with the window
  WebKitWebView* view = nullptr;
  std::string committed_uri;
  std::string committed_origin;           // origin_key of committed_uri, parsed once per load
  std::optional<url::Url> committed_url;  // committed_uri parsed
  bool provisional = false;               // a load has started but not committed yet
  bool focused = false, maximized = false, fullscreen = false, minimized = false;
  std::vector<std::function<void()>> focus_listeners;
  // Events that one document listens for, and that document's relay token: events are addressed
  // to it, and the relay of any other document (the next page, a foreign one) drops them.
  std::multiset<std::string> listened_events;
  std::string events_document;
};

using EventSink = std::function<void(const std::string&, const Json&)>;

class Core : public std::enable_shared_from_this<Core> {
 public:
  Manifest manifest;
  CommandHandler handler;
  bool headless = false;
  EventSink sink;
  struct TlsTrust {
    std::string cert_path;
    std::vector<std::string> hosts;
  };
  std::optional<TlsTrust> tls_trust;

  // Managed state; any thread.
  bool manage(std::type_index type, std::shared_ptr<void> value);
  void* state(std::type_index type);

  // Event loop state.
  std::atomic<bool> loop_running{false};
  std::atomic<bool> loop_gone{false};
  int exit_code = 0;

  // Main thread only.
  std::map<uint64_t, std::unique_ptr<WindowImpl>> windows;
  uint64_t next_id = 1;
  WebKitWebContext* context = nullptr;
  WindowImpl* find(uint64_t id);
  WindowImpl* find_label(const std::string& label);
  Result<Window> build(WindowBuilder builder);
  void emit_now(const std::string& event, const Json& payload, const std::string* target_label);
  void emit_text(const std::string& event, const std::string& json,
                 const std::string* target_label);
  void quit(int code);

  // Runs f on the main thread and waits for its answer. f gives a Result or a Status; when the
  // event loop is gone (or never ran), the answer is an error instead.
  template <class F>
  auto call_main(F f) -> decltype(f());

 private:
  std::mutex m_state_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

bool is_main_thread();
void set_main_thread();

template <class F>
auto Core::call_main(F f) -> decltype(f()) {
  using R = decltype(f());
  if (is_main_thread()) return f();
  if (headless) return R(velko::err(std::string("no windows in a headless application")));
  if (loop_gone.load()) return R(velko::err(std::string("event loop gone")));
  struct Job {
    std::mutex m;
    std::condition_variable cv;
    std::optional<R> result;
  };
  auto job = std::make_shared<Job>();
  post_to_main([job, f = std::move(f)]() mutable {
    R r = f();
    std::lock_guard lock(job->m);
    job->result.emplace(std::move(r));
    job->cv.notify_all();
  });
  std::unique_lock lock(job->m);
  while (!job->result) {
    // The loop may end with our request still queued; never wait past that.
    if (job->cv.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout &&
        loop_gone.load() && !job->result) {
      return R(velko::err(std::string("event loop gone")));
    }
  }
  return std::move(*job->result);
}

// A core command call: the calling window, the admitted command, its arguments and the relay
// token of the calling document.
struct CoreCall {
  Core& core;
  WindowImpl& window;
  const std::string& command;
  const Json& args;
  std::string_view document;
  Reply& reply;
};

// Core commands of the shell (core_commands.cpp). Answers through the call's reply; gives false
// when the identifier is not one the shell implements.
bool run_core_command(CoreCall& call);

// The shell's scheme for embedded pages (local_scheme.cpp) and the handling of downloads that
// web content starts (downloads.cpp), both set up once on the web context.
void register_local_scheme(Core& core, WebKitWebContext* context);
void handle_downloads(Core& core, WebKitWebContext* context);

}  // namespace shell::detail
