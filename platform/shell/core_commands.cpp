// The shell's own core commands that pages of this system use. They run on the main thread;
// identifiers that the access table admits but that are not here get the not-found error.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

}  // namespace

bool run_core_command(Core& core, WindowImpl& w, const std::string& cmd, const Json& args,
                      Reply& reply) {
  const Manifest& m = core.manifest;
  Window handle(core.shared_from_this(), w.id, w.label);
  auto bool_state = [&](auto pick) {
    auto s = handle.state();
    if (!s) {
      reply.error(s.error());
      return;
    }
    reply.ok(static_cast<bool>(pick(*s)));
  };

  if (cmd == "shell.app.name") {
    reply.ok(m.package.name);
  } else if (cmd == "shell.app.version") {
    reply.ok(m.package.version.text());
  } else if (cmd == "shell.app.identifier") {
    reply.ok(m.config.identifier);
  } else if (cmd == "shell.app.shell_version") {
    reply.ok(SHELL_VERSION);
  } else if (cmd == "shell.app.bundle_type") {
    reply.ok(nullptr);
  } else if (cmd == "shell.app.supports_multiple_windows") {
    reply.ok(true);
  } else if (cmd == "shell.event.listen") {
    auto event = string_arg(args, "event");
    if (!event) {
      reply.error(argument_error(cmd, "event", "missing required key"));
      return true;
    }
    static uint64_t next_listener = 1;
    w.listened_events.insert(*event);
    reply.ok(next_listener++);
  } else if (cmd == "shell.event.unlisten") {
    auto event = string_arg(args, "event");
    if (!event) {
      reply.error(argument_error(cmd, "event", "missing required key"));
      return true;
    }
    auto it = w.listened_events.find(*event);
    if (it != w.listened_events.end()) w.listened_events.erase(it);
    reply.ok(nullptr);
  } else if (cmd == "shell.event.emit") {
    auto event = string_arg(args, "event");
    if (!event) {
      reply.error(argument_error(cmd, "event", "missing required key"));
      return true;
    }
    core.emit_now(*event, payload_arg(args), nullptr);
    reply.ok(nullptr);
  } else if (cmd == "shell.event.emit_to") {
    auto event = string_arg(args, "event");
    auto target = string_arg(args, "target");
    if (!event || !target) {
      reply.error(argument_error(cmd, event ? "target" : "event", "missing required key"));
      return true;
    }
    core.emit_now(*event, payload_arg(args), &*target);
    reply.ok(nullptr);
  } else if (cmd == "shell.window.title") {
    auto t = handle.title();
    if (t) {
      reply.ok(*t);
    } else {
      reply.error(t.error());
    }
  } else if (cmd == "shell.window.is_maximized") {
    bool_state([](const Window::State& s) { return s.maximized; });
  } else if (cmd == "shell.window.is_fullscreen") {
    bool_state([](const Window::State& s) { return s.fullscreen; });
  } else if (cmd == "shell.window.is_visible") {
    bool_state([](const Window::State& s) { return s.visible; });
  } else if (cmd == "shell.window.is_focused") {
    bool_state([](const Window::State& s) { return s.focused; });
  } else if (cmd == "shell.window.is_decorated") {
    bool_state([](const Window::State& s) { return s.decorated; });
  } else if (cmd == "shell.window.is_resizable") {
    bool_state([](const Window::State& s) { return s.resizable; });
  } else if (cmd == "shell.window.is_minimized") {
    bool_state([](const Window::State& s) { return s.minimized; });
  } else if (cmd == "shell.window.inner_size" || cmd == "shell.window.outer_size") {
    auto s = handle.state();
    if (!s) {
      reply.error(s.error());
      return true;
    }
    reply.ok(Json{{"width", s->width}, {"height", s->height}});
  } else if (cmd == "shell.window.inner_position" || cmd == "shell.window.outer_position") {
    auto s = handle.state();
    if (!s) {
      reply.error(s.error());
      return true;
    }
    reply.ok(Json{{"x", s->x}, {"y", s->y}});
  } else if (cmd == "shell.window.scale_factor") {
    reply.ok(gtk_widget_get_scale_factor(w.window));
  } else if (cmd == "shell.window.list") {
    Json labels = Json::array();
    for (auto& [id, other] : core.windows) labels.push_back(other->label);
    reply.ok(labels);
  } else if (cmd == "shell.window.toggle_maximize") {
    Status s = handle.toggle_maximize();
    if (s) {
      reply.ok(nullptr);
    } else {
      reply.error(s.error());
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace shell::detail
