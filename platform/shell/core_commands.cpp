// The shell's own core commands that pages of this system use. They run on the main thread;
// identifiers that the access table admits but that are not here get the not-found error.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>

#include "platform/shell/core.h"

namespace shell::detail {

namespace {

inline constexpr const char* SHELL_VERSION = "1.0.0";

std::optional<std::string> string_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json payload_arg(const Json& args) {
  if (!args.is_object()) return nullptr;
  auto it = args.find("payload");
  return it == args.end() ? Json() : *it;
}

Window handle(CoreCall& c) {
  return Window(c.core.shared_from_this(), c.window.id, c.window.label);
}

// The "event" member, or the argument error answered.
std::optional<std::string> event_arg(CoreCall& c) {
  auto event = string_arg(c.args, "event");
  if (!event) c.reply.error(argument_error(c.command, "event", "missing required key"));
  return event;
}

template <bool Window::State::*Flag>
void state_flag(CoreCall& c) {
  auto s = handle(c).state();
  if (!s) return c.reply.error(s.error());
  c.reply.ok(static_cast<bool>((*s).*Flag));
}

void app_name(CoreCall& c) { c.reply.ok(c.core.manifest.package.name); }
void app_version(CoreCall& c) { c.reply.ok(c.core.manifest.package.version.text()); }
void app_identifier(CoreCall& c) { c.reply.ok(c.core.manifest.config.identifier); }
void app_shell_version(CoreCall& c) { c.reply.ok(SHELL_VERSION); }
void app_bundle_type(CoreCall& c) { c.reply.ok(nullptr); }
void app_multiple_windows(CoreCall& c) { c.reply.ok(true); }

void event_listen(CoreCall& c) {
  auto event = event_arg(c);
  if (!event) return;
  static uint64_t next_listener = 1;
  WindowImpl& w = c.window;
  // Listeners of an earlier document of this window are gone with it.
  if (w.events_document != c.document) {
    w.listened_events.clear();
    w.events_document = std::string(c.document);
  }
  w.listened_events.insert(*event);
  c.reply.ok(next_listener++);
}

void event_unlisten(CoreCall& c) {
  auto event = event_arg(c);
  if (!event) return;
  WindowImpl& w = c.window;
  if (w.events_document == c.document) {
    auto it = w.listened_events.find(*event);
    if (it != w.listened_events.end()) w.listened_events.erase(it);
  }
  c.reply.ok(nullptr);
}

void event_emit(CoreCall& c) {
  auto event = event_arg(c);
  if (!event) return;
  c.core.emit_now(*event, payload_arg(c.args), nullptr);
  c.reply.ok(nullptr);
}

void event_emit_to(CoreCall& c) {
  auto event = string_arg(c.args, "event");
  auto target = string_arg(c.args, "target");
  if (!event || !target) {
    return c.reply.error(
        argument_error(c.command, event ? "target" : "event", "missing required key"));
  }
  c.core.emit_now(*event, payload_arg(c.args), &*target);
  c.reply.ok(nullptr);
}

void window_title(CoreCall& c) {
  auto t = handle(c).title();
  if (!t) return c.reply.error(t.error());
  c.reply.ok(*t);
}

void window_size(CoreCall& c) {
  auto s = handle(c).state();
  if (!s) return c.reply.error(s.error());
  c.reply.ok(Json{{"width", s->width}, {"height", s->height}});
}

void window_position(CoreCall& c) {
  auto s = handle(c).state();
  if (!s) return c.reply.error(s.error());
  c.reply.ok(Json{{"x", s->x}, {"y", s->y}});
}

void window_scale_factor(CoreCall& c) { c.reply.ok(gtk_widget_get_scale_factor(c.window.window)); }

void window_list(CoreCall& c) {
  Json labels = Json::array();
  for (auto& [id, other] : c.core.windows) labels.push_back(other->label);
  c.reply.ok(labels);
}

void window_toggle_maximize(CoreCall& c) {
  Status s = handle(c).toggle_maximize();
  if (!s) return c.reply.error(s.error());
  c.reply.ok(nullptr);
}

using CoreFn = void (*)(CoreCall&);

struct Entry {
  std::string_view name;
  CoreFn run;
};

using State = Window::State;

// The queries, event commands and the one window change (toggling maximization) pages use.
constexpr std::array<Entry, 25> CORE_COMMANDS{{
    {"shell.app.name", app_name},
    {"shell.app.version", app_version},
    {"shell.app.identifier", app_identifier},
    {"shell.app.shell_version", app_shell_version},
    {"shell.app.bundle_type", app_bundle_type},
    {"shell.app.supports_multiple_windows", app_multiple_windows},
    {"shell.event.listen", event_listen},
    {"shell.event.unlisten", event_unlisten},
    {"shell.event.emit", event_emit},
    {"shell.event.emit_to", event_emit_to},
    {"shell.window.title", window_title},
    {"shell.window.is_maximized", state_flag<&State::maximized>},
    {"shell.window.is_fullscreen", state_flag<&State::fullscreen>},
    {"shell.window.is_visible", state_flag<&State::visible>},
    {"shell.window.is_focused", state_flag<&State::focused>},
    {"shell.window.is_decorated", state_flag<&State::decorated>},
    {"shell.window.is_resizable", state_flag<&State::resizable>},
    {"shell.window.is_minimized", state_flag<&State::minimized>},
    {"shell.window.inner_size", window_size},
    {"shell.window.outer_size", window_size},
    {"shell.window.inner_position", window_position},
    {"shell.window.outer_position", window_position},
    {"shell.window.scale_factor", window_scale_factor},
    {"shell.window.list", window_list},
    {"shell.window.toggle_maximize", window_toggle_maximize},
}};

}  // namespace

bool run_core_command(CoreCall& call) {
  for (const auto& e : CORE_COMMANDS) {
    if (e.name == call.command) {
      e.run(call);
      return true;
    }
  }
  return false;
}

}  // namespace shell::detail
