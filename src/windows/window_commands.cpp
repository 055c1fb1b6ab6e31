// Window commands: change the calling window, open further windows on the panel host, start a
// further instance of the program.
#include <algorithm>

#include "platform/base/process.h"
#include "platform/url/url.h"
#include "scripts/desktop_bridge_script.h"
#include "src/settings/build_settings.h"
#include "src/windows/commands.h"
#include "src/windows/window_rules.h"
#include "src/windows/window_setup.h"

namespace velko_app {

double clamp_size(std::optional<double> value, double fallback, double low, double high) {
  return std::min(std::max(value.value_or(fallback), low), high);
}

std::string window_label(const std::optional<std::string>& requested) {
  std::string_view source = requested && !requested->empty() ? std::string_view(*requested)
                                                             : std::string_view("velko-game");
  std::string label;
  const char* p = source.data();
  const char* end = p + source.size();
  while (p < end && label.size() < 48) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-') {
        label.push_back(static_cast<char>(c));
      }
      ++p;
    } else {
      // A non-ASCII character is dropped whole.
      ++p;
      while (p < end && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) ++p;
    }
  }
  return label.empty() ? std::string("velko-game") : label;
}

std::optional<url::Url> panel_host_address(const url::Url& panel, const url::Url& address) {
  if (!url::is_https_on_host(address, panel)) {
    return std::nullopt;
  }
  return address;
}

runtime::Task velko_window_ctl(shell::Invoke call) {
  shell::Args args(call);
  auto window = args.window();
  std::string op = args.required_string("op");
  std::optional<double> width = args.optional_number("width");
  std::optional<double> height = args.optional_number("height");
  if (!args) co_return;

  const shell::Window& w = *window;
  velko::Status s;
  if (op == "size") {
    (void)w.set_fullscreen(false);
    (void)w.unmaximize();
    s = w.resize(clamp_size(width, 1280, 320, 7680), clamp_size(height, 800, 240, 4320));
    if (s) (void)w.center();
  } else if (op == "close") {
    s = w.close();
  } else if (op == "front") {
    (void)w.show();
    s = w.focus();
  } else if (op == "framed") {
    s = w.set_decorated(true);
  } else if (op == "frameless") {
    s = w.set_decorated(false);
  } else if (op == "maximize") {
    s = w.maximize();
  } else if (op == "fullscreen") {
    s = w.set_fullscreen(true);
  } else {
    co_return call.reply.error("velko_window_ctl: unknown op");
  }
  if (!s) co_return call.reply.error(s.error());
  call.reply.ok(nullptr);
}

runtime::Task velko_open_window(shell::Invoke call) {
  shell::Args args(call);
  std::string address = args.required_string("url");
  std::optional<double> width = args.optional_number("width");
  std::optional<double> height = args.optional_number("height");
  std::optional<std::string> label_arg = args.optional_string("label");
  std::optional<std::string> title = args.optional_string("title");
  if (!args) co_return;

  auto panel = url::Url::parse(PANEL_URL);
  if (!panel) co_return call.reply.error("velko_open_window: no panel address");
  auto parsed = url::Url::parse(address);
  if (!parsed) co_return call.reply.error("velko_open_window: bad address");
  auto target = panel_host_address(*panel, *parsed);
  if (!target) co_return call.reply.error("velko_open_window: foreign host refused");

  std::string label = window_label(label_arg);
  if (auto existing = call.app.window(label)) {
    (void)existing->show();
    (void)existing->focus();
    co_return call.reply.ok(nullptr);
  }

  shell::WindowBuilder b;
  b.label = label;
  // Every window is one more display client; far below where the display refuses more.
  b.max_windows = 64;
  b.page = shell::WindowBuilder::External{target->href()};
  b.title = title.value_or("\u0648\u0644\u06A9\u0648");
  b.width = clamp_size(width, 1280, 480, 7680);
  b.height = clamp_size(height, 800, 360, 4320);
  b.focused = true;
  b.init_scripts.push_back("window.__VK_PANEL_URL=" + quoted_literal(panel->href()) + ";\n" +
                           std::string(desktop_bridge_script()));
  auto built = call.app.build_window(std::move(b));
  if (!built) co_return call.reply.error(built.error());
  (void)built->focus();
  call.reply.ok(nullptr);
}

void velko_open_app_window(shell::Invoke& call) {
  shell::Args args(call);
  std::string address = args.required_string("url");
  if (!args) return;
  auto panel = url::Url::parse(PANEL_URL);
  if (!panel) return call.reply.error("velko_open_app_window: no panel address");
  auto parsed = url::Url::parse(address);
  if (!parsed) return call.reply.error("bad address");
  auto target = panel_host_address(*panel, *parsed);
  if (!target) return call.reply.error("foreign host refused");
  auto exe = proc::self_exe();
  if (!exe) return call.reply.error(exe.error());
  proc::Options o;
  o.search_path = false;
  auto started = proc::start_detached({*exe, target->href()}, o);
  if (!started) return call.reply.error(started.error());
  call.reply.ok(nullptr);
}

}  // namespace velko_app
