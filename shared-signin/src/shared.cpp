#include "shared-signin/src/shared.h"

#include "shared-signin/src/dir.h"

namespace signin {

SharedSignin make_shared_signin(std::filesystem::path dir) {
  KeyringIdentity identity = keyring_identity();
  HttpClient http = signin_http_client();
  return SharedSignin{std::move(identity), std::move(dir), LOCK_WAIT, std::move(http)};
}

SharedSignin make_shared_signin() { return make_shared_signin(signin_dir()); }

}  // namespace signin
