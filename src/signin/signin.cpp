#include "src/signin/signin.h"

#include <unistd.h>

#include "platform/base/text.h"
#include "src/main/commands.h"

namespace velko_app {

std::atomic<int64_t> last_seen_signed_out_at{0};

bool shared_signin_enabled() {
  auto v = velko::env_utf8("VELKO_SHARED_SIGNIN");
  if (!v) return true;
  return velko::trim(*v) != "0";
}

void signin_log(std::string_view text) {
  std::string line = "[velko-signin] ";
  line.append(text).push_back('\n');
  // One write, so lines of several threads and processes never interleave.
  ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  (void)n;
}

// TODO: the hand-off through the shared record arrives with the sign-in integration.
std::string start_shared_session(const std::string& start_address) {
  if (!shared_signin_enabled()) signin_log("start: off");
  return start_address;
}

bool check_signed_out_elsewhere(const shell::Window& window, const std::string&) {
  return window.url().ok();
}
void signout_watch_thread(shell::Window, std::string) {}
void signout_focus_listener(const shell::Window&, const std::string&) {}

}  // namespace velko_app

namespace velko_signin_cmd {
namespace {
void not_yet(shell::Invoke& call) { call.reply.error(call.command + ": not implemented yet"); }
}  // namespace
void velko_signin_state(shell::Invoke& call) { not_yet(call); }
runtime::Task velko_signin_mint(shell::Invoke call) { not_yet(call); co_return; }
runtime::Task velko_signin_share(shell::Invoke call) { not_yet(call); co_return; }
runtime::Task velko_signin_forget(shell::Invoke call) { not_yet(call); co_return; }
runtime::Task velko_signin_forget_here(shell::Invoke call) { not_yet(call); co_return; }
}  // namespace velko_signin_cmd
