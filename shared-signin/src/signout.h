// Sign-out everywhere: the logout request for the shared refresh token, removal of the shared
// record and a new signed-out marker, all under the device lock. Also the error kinds that the
// sign-in operations share, with the words callers log, reply and print. Blocking; runs on the
// calling thread (the blocking pool, or the main thread for the command-line switch).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "shared-signin/src/shared.h"

namespace signin {

struct SigninError {
  enum class Kind { Busy, Refused, NoVault, Other };
  Kind kind = Kind::Other;
  // The word of Other ("unavailable", "bad-reply", "bad-token", "bad-ticket").
  std::string text;

  static SigninError busy() { return {Kind::Busy, {}}; }
  static SigninError refused() { return {Kind::Refused, {}}; }
  static SigninError no_vault() { return {Kind::NoVault, {}}; }
  static SigninError other(std::string word) { return {Kind::Other, std::move(word)}; }

  // "busy", "refused", "no-vault", or Other's own text.
  std::string_view word() const;
};

// Done with whether a shared record was present, or Busy (the lock was not obtained) or NoVault
// (the keyring failed). The logout request and the marker never fail the operation.
velko::Result<bool, SigninError> sign_out_everywhere(SharedSignin& handle);

}  // namespace signin
