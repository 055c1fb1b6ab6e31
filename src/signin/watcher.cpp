// The signed-out-elsewhere watcher: a sign-out everywhere made by any velko application (or by
// this one's plain forget) clears the main window's browsing data and reloads its start address.
#include <chrono>
#include <thread>

#include "platform/url/url.h"
#include "shared-signin/src/dir.h"
#include "src/signin/signin.h"

namespace velko_app {

bool check_signed_out_elsewhere(const shell::Window& window, const std::string& address) {
  int64_t marker = signin::read_signed_out_at(signin::signin_dir());
  if (marker > last_seen_signed_out_at.load()) {
    last_seen_signed_out_at.exchange(marker);
    signin_log("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    auto parsed = url::Url::parse(address);
    if (!parsed) return window.url().ok();
    // The start address loads only once the old session is gone.
    return window
        .clear_browsing_data(
            [window, href = parsed->href()](const velko::Status&) { (void)window.navigate(href); })
        .ok();
  }
  return window.url().ok();
}

void signout_watch_thread(shell::Window window, std::string address) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (!check_signed_out_elsewhere(window, address)) return;
  }
}

void signout_focus_listener(const shell::Window& window, const std::string& address) {
  (void)check_signed_out_elsewhere(window, address);
}

}  // namespace velko_app
