#include "src/gate/page_check.h"

#include "platform/url/url.h"
#include "src/gate/commands.h"
#include "src/settings/build_settings.h"

namespace velko_app {

bool is_own_page_of(std::string_view label, const velko::Result<std::string>& address) {
  auto panel = url::Url::parse(PANEL_URL);
  if (!panel || !address) return false;
  auto current = url::Url::parse(*address);
  if (!current || !url::is_https_on_host(*current, *panel)) return false;
  return label == "main";
}

bool is_own_page(const shell::Window& window) {
  return is_own_page_of(window.label(), window.url());
}

namespace {

void gate(shell::Invoke& call) {
  shell::Args args(call);
  auto window = args.window();
  if (!args) return;
  if (!is_own_page(*window)) return call.reply.error("gate: not the application's own page");
  auto shown = window->show();
  if (!shown) return call.reply.error(shown.error());
  call.reply.ok(nullptr);
}

}  // namespace

void velko_gate_open(shell::Invoke& call) { gate(call); }
void velko_gate_show(shell::Invoke& call) { gate(call); }

void velko_app_ready(shell::Invoke& call) {
  shell::Args args(call);
  auto window = args.window();
  if (!args) return;
  if (!is_own_page(*window)) return call.reply.error("ready: not the application's own page");
  call.reply.ok(nullptr);
}

}  // namespace velko_app
