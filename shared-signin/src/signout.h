// Sign-out everywhere: the logout request for the shared refresh token, removal of the shared
// record and a new signed-out marker, all under the device lock. Also the error kinds that the
// sign-in operations share, with the words callers log, reply and print. Blocking; runs on the
// calling thread (the blocking pool, or the main thread for the command-line switch).
#pragma once

#include <string_view>

#include "platform/base/result.h"
#include "shared-signin/src/outcome.h"
#include "shared-signin/src/shared.h"

namespace signin {

// A failed sign-in operation: Busy, Refused, NoVault, or Other with one of the words
// "unavailable", "bad-reply", "bad-token", "bad-ticket".
struct SigninError {
  enum class Kind { Busy, Refused, NoVault, Other };
  Outcome outcome = Outcome::Unavailable;

  static SigninError busy() { return {Outcome::Busy}; }
  static SigninError refused() { return {Outcome::Refused}; }
  static SigninError no_vault() { return {Outcome::NoVault}; }
  static SigninError other(Outcome outcome) { return {outcome}; }

  Kind kind() const;
  std::string_view word() const { return outcome_word(outcome); }
};

// Done with whether a shared record was present, or Busy (the lock was not obtained) or NoVault
// (the keyring failed). The logout request and the marker never fail the operation.
velko::Result<bool, SigninError> sign_out_everywhere(SharedSignin& handle);

}  // namespace signin
