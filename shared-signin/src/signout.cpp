#include "shared-signin/src/signout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "shared-signin/src/dir.h"
#include "shared-signin/src/record.h"

namespace signin {

namespace {

void write_marker(const std::filesystem::path& dir, std::int64_t stamp) {
  int fd = ::open((dir / SIGNED_OUT_NAME).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::string line = std::to_string(stamp) + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

std::string_view SigninError::word() const {
  switch (kind) {
    case Kind::Busy:
      return "busy";
    case Kind::Refused:
      return "refused";
    case Kind::NoVault:
      return "no-vault";
    case Kind::Other:
      return text;
  }
  return text;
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
  write_marker(handle.dir, stamp);

  lock->release();
  return had_record;
}

}  // namespace signin
