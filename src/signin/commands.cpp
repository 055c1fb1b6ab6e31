// The sign-in commands of the page. The state command runs in the dispatcher; the others are
// tasks whose bodies run on the blocking pool, since each holds the device lock across keyring
// and HTTP calls.
#include "src/signin/commands.h"
#include "platform/base/text.h"
#include "platform/url/url.h"
#include "shared-signin/src/dir.h"
#include "shared-signin/src/keyring.h"
#include "shared-signin/src/net.h"
#include "shared-signin/src/outcome.h"
#include "shared-signin/src/shared.h"
#include "shared-signin/src/signout.h"
#include "src/gate/page_check.h"
#include "src/settings/build_settings.h"
#include "src/signin/signin.h"

namespace velko_signin_cmd {

using signin::Outcome;
using velko_app::signin_log;
using Done = velko::Result<bool, Outcome>;

namespace {

// Mint and share differ only in where the client session's ticket comes from.
enum class Adopt { Mint, Share };

Done adopt_blocking(Adopt how, const std::filesystem::path& dir, const std::string& secret) {
  signin::SharedSignin handle = signin::make_shared_signin(dir);
  const std::string prefix = how == Adopt::Mint ? "mint: " : "adopt: ";
  auto fail = [&](Outcome o) -> Done {
    signin_log(prefix + std::string(signin::outcome_word(o)));
    return velko::err(o);
  };
  if (velko::trim(secret).empty()) {
    return fail(how == Adopt::Mint ? Outcome::BadToken : Outcome::BadTicket);
  }

  auto lock = signin::acquire_device_lock(handle.dir, handle.lock_wait);
  if (!lock) return fail(Outcome::Busy);

  std::string ticket = secret;
  if (how == Adopt::Mint) {
    auto t = signin::request_ticket(handle.http, secret);
    if (!t) return fail(signin::command_outcome(t.error()));
    ticket = std::move(t).value();
  }
  auto grant = signin::client_session(handle.http, ticket);
  if (!grant) return fail(signin::command_outcome(grant.error()));
  auto record = signin::SharedRecord::create(grant->user_id, grant->refresh_token);
  if (!record) return fail(Outcome::NoVault);
  if (!signin::keyring_store(handle.identity, record->to_json())) return fail(Outcome::NoVault);
  lock->release();
  signin_log(prefix + "shared record written");
  return true;
}

Done forget_blocking(const std::filesystem::path& dir) {
  signin::SharedSignin handle = signin::make_shared_signin(dir);
  auto r = signin::sign_out_everywhere(handle);
  if (!r) {
    signin_log("forget: " + std::string(r.error().word()));
    return velko::err(r.error().outcome);
  }
  signin_log(r.value() ? "forget: record removed" : "forget: no record");
  return r.value();
}

void reply_done(shell::Reply& reply, const Done& d) {
  if (d) {
    reply.ok(d.value());
  } else {
    reply.error(std::string(signin::outcome_word(d.error())));
  }
}

runtime::Task adopt_command(shell::Invoke call, Adopt how, const char* key) {
  shell::Args args(call);
  auto window = args.window();
  std::string secret = args.required_string(key);
  if (!args) co_return;
  if (!velko_app::is_own_page(*window)) co_return call.reply.error("no");
  if (!velko_app::shared_signin_enabled()) co_return call.reply.ok(false);
  std::filesystem::path dir = signin::signin_dir();
  std::string text = std::move(secret);
  auto body = [how, dir, text] { return adopt_blocking(how, dir, text); };
  auto r = co_await runtime::blocking(body);
  if (!r) co_return call.reply.error("worker");
  const Done& d = r.value();
  if (d) {
    call.reply.ok(true);
  } else {
    call.reply.error(std::string(signin::outcome_word(d.error())));
  }
}

// Both forget commands: sign out everywhere (forget_shared_signin: done with false at once
// while sharing is off, else the body on the blocking pool, "worker" when that task fails);
// "here" also checks the own page first and afterwards clears and reloads the calling window.
runtime::Task forget_command(shell::Invoke call, bool here) {
  std::optional<shell::Window> window;
  if (here) {
    shell::Args args(call);
    auto w = args.window();
    if (!args) co_return;
    if (!velko_app::is_own_page(*w)) co_return call.reply.error("no");
    window = *w;
  }
  Done done = false;
  if (velko_app::shared_signin_enabled()) {
    std::filesystem::path dir = signin::signin_dir();
    auto body = [dir] { return forget_blocking(dir); };
    auto ran = co_await runtime::blocking(body);
    if (!ran) co_return call.reply.error("worker");
    done = std::move(ran).value();
  }
  if (!here || !done) co_return reply_done(call.reply, done);

  // This sign-out is our own: the watcher must not react to it as well.
  velko_app::last_seen_signed_out_at.exchange(signin::read_signed_out_at(signin::signin_dir()));
  signin_log("forget: this app clears its cookies now");
  // The panel loads, and the page hears back, only once the old session is gone.
  auto reply = std::make_shared<shell::Reply>(std::move(call.reply));
  bool value = done.value();
  auto cleared =
      window->clear_browsing_data([window = *window, reply, value](const velko::Status&) {
        if (auto panel = url::Url::parse(velko_app::PANEL_URL))
          (void)window.navigate(panel->href());
        reply->ok(value);
      });
  if (!cleared) reply->ok(value);
}

}  // namespace

void velko_signin_state(shell::Invoke& call) {
  shell::Args args(call);
  auto window = args.window();
  if (!args) return;
  if (!velko_app::is_own_page(*window)) return call.reply.error("no");
  bool signed_in = false;
  if (velko_app::shared_signin_enabled()) {
    signin::SharedSignin handle = signin::make_shared_signin();
    auto loaded = signin::load_shared_record(handle.identity);
    signed_in = loaded && loaded.value().has_value();
  }
  call.reply.ok_raw(signed_in ? R"({"signed_in":true})" : R"({"signed_in":false})");
}

runtime::Task velko_signin_mint(shell::Invoke call) {
  return adopt_command(std::move(call), Adopt::Mint, "access");
}

runtime::Task velko_signin_share(shell::Invoke call) {
  return adopt_command(std::move(call), Adopt::Share, "ticket");
}

runtime::Task velko_signin_forget(shell::Invoke call) {
  return forget_command(std::move(call), false);
}

runtime::Task velko_signin_forget_here(shell::Invoke call) {
  return forget_command(std::move(call), true);
}

}  // namespace velko_signin_cmd
