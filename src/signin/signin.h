// The program's side of the shared sign-in: the sharing switch, the diagnostic line, the start-up
// hand-off and the signed-out-elsewhere watcher. The commands are declared in commands.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shell/window.h"

namespace velko_app {

// Off only when VELKO_SHARED_SIGNIN, trimmed, is exactly "0"; read anew at every call.
bool shared_signin_enabled();
// "[velko-signin] " + text + "\n" on standard error, in one write.
void signin_log(std::string_view text);

// Gives the first page: the hand-off address after a successful hand-off, else start_address.
std::string start_shared_session(const std::string& start_address);

extern std::atomic<int64_t> last_seen_signed_out_at;
bool check_signed_out_elsewhere(const shell::Window& window, const std::string& address);
void signout_watch_thread(shell::Window window, std::string address);
void signout_focus_listener(const shell::Window& window, const std::string& address);

}  // namespace velko_app
