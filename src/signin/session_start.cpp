// The start-up hand-off: a sign-in kept in the shared record becomes the main window's own
// session through a single-sign-on ticket. Runs once, on the main thread, before the main window.
#include "shared-signin/src/dir.h"
#include "shared-signin/src/keyring.h"
#include "shared-signin/src/net.h"
#include "shared-signin/src/outcome.h"
#include "shared-signin/src/shared.h"
#include "shared-signin/src/url.h"
#include "src/signin/signin.h"

namespace velko_app {

namespace {

// The hand-off address, or why there is none (no-record, refused, offline, busy, no-vault). The
// device lock is held from the load of the record to the ticket, and released before this returns.
velko::Result<std::string, signin::Outcome> hand_off(signin::SharedSignin& handle,
                                                     const std::string& start_address) {
  auto lock = signin::acquire_device_lock(handle.dir, handle.lock_wait);
  if (!lock) return velko::err(signin::Outcome::Busy);

  auto loaded = signin::load_shared_record(handle.identity);
  if (!loaded) return velko::err(signin::Outcome::NoVault);
  if (!loaded.value()) return velko::err(signin::Outcome::NoRecord);
  const signin::SharedRecord& record = *loaded.value();

  auto tokens = signin::refresh_tokens(handle.http, record.refresh_token());
  if (!tokens) {
    if (tokens.error() == signin::NetError::Unauthorized) {
      (void)signin::keyring_delete(handle.identity);
    }
    return velko::err(signin::start_outcome(tokens.error()));
  }

  // The rotated token is kept before the ticket is asked for: the old one is spent now.
  auto rotated = signin::SharedRecord::create(record.user_id(), tokens->refresh_token);
  if (!rotated) return velko::err(signin::Outcome::NoVault);
  if (!signin::keyring_store(handle.identity, rotated->to_json())) {
    return velko::err(signin::Outcome::NoVault);
  }

  auto ticket = signin::request_ticket(handle.http, tokens->token);
  if (!ticket) {
    if (ticket.error() == signin::NetError::Unauthorized) {
      (void)signin::keyring_delete(handle.identity);
    }
    return velko::err(signin::start_outcome(ticket.error()));
  }
  std::string address = signin::session_url(*ticket, signin::handoff_next(start_address));
  lock->release();
  return address;
}

}  // namespace

std::string start_shared_session(const std::string& start_address) {
  if (!shared_signin_enabled()) {
    signin_log("start: off");
    return start_address;
  }
  signin::SharedSignin handle = signin::make_shared_signin();
  last_seen_signed_out_at.exchange(signin::read_signed_out_at(handle.dir));
  auto result = hand_off(handle, start_address);
  if (!result) {
    signin_log("start: own sign-in (" + std::string(signin::outcome_word(result.error())) + ")");
    return start_address;
  }
  signin_log("start: shared session \u2192 ticket hand-off");
  return std::move(result).value();
}

}  // namespace velko_app
