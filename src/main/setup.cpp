#include "src/main/setup.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <thread>

#include "platform/base/text.h"
#include "platform/url/url.h"
#include "scripts/desktop_bridge_script.h"
#include "src/downloads/download_slot.h"
#include "src/signin/signin.h"
#include "src/windows/window_setup.h"

namespace velko_app {

velko::Status setup_hook(shell::App& app, std::string title, const std::string& start_address) {
  (void)app.manage(std::make_shared<update_slot>());
  (void)app.manage(std::make_shared<dorvik_slot>());

  std::string first = start_shared_session(start_address);

  shell::WindowBuilder b;
  b.label = "main";
  if (first.size() >= 4 && first.compare(0, 4, "http") == 0) {
    auto parsed = url::Url::parse(first);
    if (!parsed) {
      std::fprintf(stderr, "invalid start address: %s\n", parsed.error().c_str());
      std::abort();
    }
    b.page = shell::WindowBuilder::External{parsed->href()};
  } else {
    b.page = shell::WindowBuilder::Local{"index.html"};
  }
  b.title = std::move(title);
  b.width = 1280;
  b.height = 800;
  b.min_size = std::make_pair(480.0, 360.0);
  b.maximized = true;
  b.visible = true;
  b.drag_drop_handler = false;
  b.init_scripts.push_back(main_window_script(start_address, boot_language()));

  auto built = app.build_window(std::move(b));
  if (!built) return velko::err(built.error());
  shell::Window main = built.value();

  (void)main.with_webview(enable_webrtc_media);
  if (start_address.size() >= 4 && start_address.compare(0, 4, "http") == 0) {
    std::optional<std::string> host;
    if (auto u = url::Url::parse(start_address); u && u->host()) host = std::string(*u->host());
    (void)main.with_webview([host](WebKitWebView* view) { install_permission_policy(host, view); });
  }

  if (shared_signin_enabled()) {
    (void)main.on_focus_gained(
        [main, address = start_address] { signout_focus_listener(main, address); });
    try {
      std::thread([main, address = start_address] {
        signout_watch_thread(main, address);
      }).detach();
    } catch (const std::system_error&) {
      std::fputs("failed to spawn thread\n", stderr);
      std::abort();
    }
  }
  return {};
}

}  // namespace velko_app
