#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <thread>

#include "platform/shell/core.h"

namespace shell {
namespace detail {

namespace {
std::atomic<std::thread::id> g_main_thread{};
}

bool is_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }
void set_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool Core::manage(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(m_state_mutex);
  return m_states.emplace(type, std::move(value)).second;
}

void* Core::state(std::type_index type) {
  std::lock_guard lock(m_state_mutex);
  auto it = m_states.find(type);
  return it == m_states.end() ? nullptr : it->second.get();
}

WindowImpl* Core::find(uint64_t id) {
  assert(is_main_thread() || headless);
  auto it = windows.find(id);
  return it == windows.end() ? nullptr : it->second.get();
}

WindowImpl* Core::find_label(const std::string& label) {
  for (auto& [id, w] : windows) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

void Core::quit(int code) {
  assert(is_main_thread());
  exit_code = code;
  // Destroying a window re-enters the map through its destroy handler: take the list first.
  std::vector<GtkWidget*> all;
  for (auto& [id, w] : windows) all.push_back(w->window);
  for (GtkWidget* w : all) gtk_widget_destroy(w);
  if (loop_running.load() && gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace detail

bool on_main_thread() { return detail::is_main_thread(); }

namespace {
struct Boxed {
  std::function<void()> fn;
};
gboolean run_boxed(gpointer data) {
  static_cast<Boxed*>(data)->fn();
  return G_SOURCE_REMOVE;
}
void free_boxed(gpointer data) { delete static_cast<Boxed*>(data); }
}  // namespace

void post_deferred(std::function<void()> fn) {
  // The destroy notify frees the closure whether or not it ever ran.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_boxed, new Boxed{std::move(fn)}, free_boxed);
}

void post_to_main(std::function<void()> fn) {
  if (detail::is_main_thread()) {
    fn();
    return;
  }
  post_deferred(std::move(fn));
}

std::optional<Window> App::window(const std::string& label) const {
  auto core = m_core;
  auto r = core->call_main([core, label]() -> Result<Window> {
    auto* w = core->find_label(label);
    if (!w) return velko::err(std::string("window not found"));
    return Window(core, w->id, w->label);
  });
  if (!r) return std::nullopt;
  return std::move(r).value();
}

Result<Window> App::build_window(WindowBuilder builder) const {
  auto core = m_core;
  return core->call_main([core, b = std::move(builder)]() mutable -> Result<Window> {
    return core->build(std::move(b));
  });
}

Status App::emit(const std::string& event, const Json& payload) const {
  if (m_core->headless) {
    if (m_core->sink) m_core->sink(event, payload);
    return {};
  }
  if (m_core->loop_gone.load()) return velko::err("event loop gone");
  auto core = m_core;
  post_to_main([core, event, payload] {
    core->emit_text(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace), nullptr);
  });
  return {};
}

Status App::emit_raw(const std::string& event, std::string json_text) const {
  if (m_core->headless) {
    if (m_core->sink) m_core->sink(event, Json::parse(json_text, nullptr, false));
    return {};
  }
  if (m_core->loop_gone.load()) return velko::err("event loop gone");
  auto core = m_core;
  post_to_main(
      [core, event, text = std::move(json_text)] { core->emit_text(event, text, nullptr); });
  return {};
}

Status App::exit(int code) const {
  if (m_core->headless || !m_core->loop_running.load() || m_core->loop_gone.load()) {
    return velko::err("event loop gone");
  }
  auto core = m_core;
  post_to_main([core, code] { core->quit(code); });
  return {};
}

const Manifest& App::manifest() const { return m_core->manifest; }

bool App::manage_raw(std::type_index type, std::shared_ptr<void> value) const {
  return m_core->manage(type, std::move(value));
}

void* App::state_raw(std::type_index type) const { return m_core->state(type); }

App App::headless(Manifest manifest, std::function<void(const std::string&, const Json&)> sink) {
  auto core = std::make_shared<detail::Core>();
  core->manifest = std::move(manifest);
  core->headless = true;
  core->sink = std::move(sink);
  return App(std::move(core));
}

}  // namespace shell
