// The handle every shared sign-in operation receives: which keyring entry, which directory, how
// long to wait for the device lock and the HTTP client. Every caller builds its own right before
// the operation, on the thread that runs it, and drops it afterwards.
#pragma once

#include <chrono>
#include <filesystem>

#include "shared-signin/src/keyring.h"
#include "shared-signin/src/net.h"

namespace signin {

// The lock wait of every handle.
inline constexpr std::chrono::seconds LOCK_WAIT{3};

struct SharedSignin {
  KeyringIdentity identity;
  std::filesystem::path dir;
  std::chrono::nanoseconds lock_wait{LOCK_WAIT};
  HttpClient http;
};

// Builds the handle member by member: dir from signin_dir, identity, http, lock wait of 3 s.
SharedSignin make_shared_signin();
// The same with a given directory (the command bodies resolve it before they run).
SharedSignin make_shared_signin(std::filesystem::path dir);

}  // namespace signin
