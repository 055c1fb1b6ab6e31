// The sign-in directory that the velko applications of one user share, its device lock (the file
// "device.lock") and the signed-out marker (the file "signed-out-at"). Blocking file-system calls,
// safe on any thread; the lock excludes other threads of this process as it excludes other
// processes, because every acquisition is an exclusive file creation.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/base/fd.h"
#include "platform/base/result.h"

namespace signin {

inline constexpr const char* DEVICE_LOCK_NAME = "device.lock";
inline constexpr const char* SIGNED_OUT_NAME = "signed-out-at";
// A lock file older than this is stale and may be removed by anyone who wants the lock.
inline constexpr std::chrono::seconds LOCK_STALE_AFTER{20};
inline constexpr std::chrono::milliseconds LOCK_RETRY_PAUSE{40};
// A marker holds at most 20 digits and a sign; anything longer than this is not one.
inline constexpr std::size_t MARKER_MAX_BYTES = 4096;

// The directory from VELKO_SIGNIN_DIR, else XDG_RUNTIME_DIR (or TMPDIR, or /tmp) joined with
// "velko-signin-" and a hash of HOME. Resolved anew at every call.
std::filesystem::path signin_dir();

struct LockError {
  enum class Kind { Busy, Io };
  Kind kind = Kind::Busy;
  std::string text;  // the file-system error for Io; never shown to users
};

// The guard of a held device lock. Releasing removes the lock file, but only while the file at
// the path is still the one this guard created: a holder that kept the lock past the stale limit
// must not delete the file of the process that took it over. It keeps the directory it checked
// open, so that what it removes is in that directory whatever becomes of the path.
class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock() { release(); }

  void release();
  const std::filesystem::path& path() const { return m_path; }
  bool held() const { return m_held; }

 private:
  friend velko::Result<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                                  std::chrono::nanoseconds wait);
  DeviceLock(std::filesystem::path path, velko::UniqueFd dir, const struct stat& created);

  std::filesystem::path m_path;
  velko::UniqueFd m_dir;
  bool m_held = false;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
  struct timespec m_mtime {};
};

// Opens the sign-in directory to work in, without creating it. Where other users can add entries
// beside it (its parent is writable by group or others, or belongs to neither this user nor
// root: the shared temporary directory), only a real directory of this user counts, never a
// link: someone else's directory could hold links to this user's files. The error's text when
// it cannot be used.
velko::Result<velko::UniqueFd> open_signin_dir(const std::filesystem::path& dir);

// Creates the directory (0777 before the umask, then narrowed to 0700) and takes its lock,
// waiting up to `wait` for a live holder; a stale lock file is taken over at once. A directory
// that open_signin_dir refuses is an Io error. Never follows a link in place of the lock file.
velko::Result<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                         std::chrono::nanoseconds wait);

// The marker's value: a signed 64-bit decimal, trimmed; 0 when missing or unreadable. Only a
// regular file of at most MARKER_MAX_BYTES counts: it is opened without following a link and
// without blocking, so a pipe, a device or a link in its place reads as 0 at once.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);
// Replaces the marker with stamp and a line feed through a temporary file and a rename, so that
// a link in its place is replaced rather than written through and no reader sees it half
// written. The directory must pass open_signin_dir.
velko::Status write_signed_out_at(const std::filesystem::path& dir, std::int64_t stamp);
// The parsing rule of the marker, on its text.
std::int64_t parse_signed_out_at(std::string_view text);

}  // namespace signin
