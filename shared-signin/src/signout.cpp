#include "shared-signin/src/signout.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "shared-signin/src/dir.h"
#include "shared-signin/src/record.h"

namespace signin {

SigninError::Kind SigninError::kind() const {
  switch (outcome) {
    case Outcome::Busy:
      return Kind::Busy;
    case Outcome::Refused:
      return Kind::Refused;
    case Outcome::NoVault:
      return Kind::NoVault;
    default:
      return Kind::Other;
  }
}

velko::Result<bool, SigninError> sign_out_everywhere(SharedSignin& handle) {
  auto lock = acquire_device_lock(handle.dir, handle.lock_wait);
  if (!lock) return velko::err(SigninError::busy());

  auto loaded = load_shared_record(handle.identity);
  if (!loaded) {
    lock->release();
    return velko::err(SigninError::no_vault());
  }
  const bool had_record = loaded->has_value();
  // Even an unreachable panel server must not stop the sign-out.
  if (had_record) logout_everywhere(handle.http, (*loaded)->refresh_token());

  // Also removes an entry whose text is unreadable or breaks a rule.
  if (auto deleted = keyring_delete(handle.identity); !deleted) {
    lock->release();
    return velko::err(SigninError::no_vault());
  }

  std::error_code ec;
  std::filesystem::create_directories(handle.dir, ec);
  const std::int64_t now = now_ms();
  const std::int64_t previous = read_signed_out_at(handle.dir);
  // The marker must grow even when the clock is behind it; at the top it stays where it is.
  std::int64_t stamp = now;
  if (previous != std::numeric_limits<std::int64_t>::max()) {
    stamp = std::max(now, previous + 1);
  } else {
    stamp = previous;
  }
  // A marker that cannot be written leaves the others untold; the sign-out still succeeded.
  (void)write_signed_out_at(handle.dir, stamp);

  lock->release();
  return had_record;
}

}  // namespace signin
