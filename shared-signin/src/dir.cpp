#include "shared-signin/src/dir.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/base/text.h"

namespace signin {

namespace fs = std::filesystem;

namespace {

// A run of takeovers without a pause is bounded: a file that keeps coming back stale must not
// keep the caller busy past its wait.
constexpr int MAX_IMMEDIATE_RETRIES = 16;

// The takeover guard: an exclusive flock on the sign-in directory itself, so no third file
// appears beside the two that every application knows. Held only for a few system calls.
class Guard {
 public:
  enum class State { Held, Busy, Unsupported };

  Guard(int dir_fd, std::chrono::milliseconds patience) : m_fd(dir_fd) {
    auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
      if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        m_state = State::Held;
        return;
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        m_state = State::Unsupported;
        return;
      }
      if (std::chrono::steady_clock::now() >= until) {
        m_state = State::Busy;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() {
    if (m_state == State::Held) ::flock(m_fd, LOCK_UN);
  }
  State state() const { return m_state; }

 private:
  int m_fd;
  State m_state = State::Busy;
};

std::int64_t to_ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool is_stale(const struct stat& st) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  constexpr std::int64_t limit =
      std::chrono::duration_cast<std::chrono::nanoseconds>(LOCK_STALE_AFTER).count();
  return to_ns(now) - to_ns(st.st_mtim) > limit;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A name in the directory that no other caller uses: process ids alone can repeat across
// process namespaces that share the directory.
std::string aside_name() {
  static std::atomic<unsigned> counter{0};
  std::uint64_t nonce = 0;
  if (::getrandom(&nonce, sizeof nonce, GRND_NONBLOCK) != sizeof nonce) {
    nonce = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  char name[96];
  std::snprintf(name, sizeof name, ".%s.stale.%d.%u.%016llx", DEVICE_LOCK_NAME,
                static_cast<int>(::getpid()), counter++, static_cast<unsigned long long>(nonce));
  return name;
}

enum class Takeover {
  Removed,     // the stale file is gone: try to create at once
  Changed,     // the path no longer holds the file judged stale: try again at once
  NotRemoved,  // it could not be removed (or the guard is busy): wait like for a live lock
};

// Removes the lock file judged stale, but only that file. Two of our processes that judge the
// same file stale serialise on the guard, and the second one finds a different file (or none)
// when it looks again. The file is first renamed to a name only this call uses, so that what is
// unlinked is known to be the stale inode even against a sibling that removes stale files
// without the guard; a fresh file grabbed by mistake is put back without replacing anything.
// The lock file's own status: a link in its place is judged by the link, never by its target.
int lock_status(int dfd, const char* name, struct stat* st) {
  return ::fstatat(dfd, name, st, AT_SYMLINK_NOFOLLOW);
}

Takeover take_over_stale(int dfd, const struct stat& judged) {
  Guard guard(dfd, std::chrono::milliseconds(0));
  // A filesystem without flock still gets the rename-and-verify step.
  if (guard.state() == Guard::State::Busy) return Takeover::NotRemoved;

  struct stat current {};
  if (lock_status(dfd, DEVICE_LOCK_NAME, &current) != 0) {
    return errno == ENOENT ? Takeover::Changed : Takeover::NotRemoved;
  }
  if (!same_file(current, judged) || !is_stale(current)) return Takeover::Changed;

  std::string aside = aside_name();
  if (::renameat(dfd, DEVICE_LOCK_NAME, dfd, aside.c_str()) != 0) {
    return errno == ENOENT ? Takeover::Changed : Takeover::NotRemoved;
  }
  struct stat moved {};
  bool is_judged = lock_status(dfd, aside.c_str(), &moved) == 0 && same_file(moved, judged);
  if (is_judged) {
    ::unlinkat(dfd, aside.c_str(), 0);
    return Takeover::Removed;
  }
  // Someone replaced the stale file between the check and the rename: give theirs back unless a
  // newer holder exists already.
  if (::renameat2(dfd, aside.c_str(), dfd, DEVICE_LOCK_NAME, RENAME_NOREPLACE) != 0) {
    // Without RENAME_NOREPLACE a hard link does the same; when a newer holder exists already
    // (or neither works) the moved file is dropped.
    if (errno == EINVAL || errno == ENOSYS) {
      ::linkat(dfd, aside.c_str(), dfd, DEVICE_LOCK_NAME, 0);
    }
    ::unlinkat(dfd, aside.c_str(), 0);
  }
  return Takeover::Changed;
}

// Other users can add entries beside dir: its parent is writable by group or others, or belongs
// to neither this user nor root. A parent whose status cannot be read counts as shared.
bool parent_is_shared(const fs::path& dir) {
  fs::path parent = dir.parent_path();
  if (parent.empty()) parent = ".";
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0) return true;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return true;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// h = (h XOR b) * 0x1B3 mod 2^32 from 0x84222325: the low half of 64-bit FNV-1a.
std::uint32_t home_hash(std::string_view bytes) {
  std::uint32_t h = 0x84222325u;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x1B3u;
  }
  return h;
}

}  // namespace

fs::path signin_dir() {
  if (auto dir = velko::env_raw("VELKO_SIGNIN_DIR"); dir && !dir->empty()) return fs::path(*dir);
  fs::path base;
  if (auto runtime = velko::env_raw("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    base = *runtime;
  } else if (auto tmp = velko::env_raw("TMPDIR"); tmp && !tmp->empty()) {
    // An empty TMPDIR would put the directory below whatever the current directory is.
    base = *tmp;
  } else {
    base = "/tmp";
  }
  auto home = velko::env_utf8("HOME");
  char name[32];
  std::snprintf(name, sizeof name, "velko-signin-%08x", home_hash(home ? *home : ""));
  return base / name;
}

DeviceLock::DeviceLock(fs::path path, velko::UniqueFd dir, const struct stat& created)
    : m_path(std::move(path)),
      m_dir(std::move(dir)),
      m_held(true),
      m_dev(created.st_dev),
      m_ino(created.st_ino),
      m_mtime(created.st_mtim) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_dir(std::move(other.m_dir)),
      m_held(std::exchange(other.m_held, false)),
      m_dev(other.m_dev),
      m_ino(other.m_ino),
      m_mtime(other.m_mtime) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    m_path = std::move(other.m_path);
    m_dir = std::move(other.m_dir);
    m_held = std::exchange(other.m_held, false);
    m_dev = other.m_dev;
    m_ino = other.m_ino;
    m_mtime = other.m_mtime;
  }
  return *this;
}

void DeviceLock::release() {
  if (!m_held) return;
  m_held = false;
  velko::UniqueFd dir = std::move(m_dir);
  if (!dir) return;
  // Under the guard the path cannot change between the check and the unlink, except by a new
  // creation, which only happens while the path is free. The wait for it is short and bounded:
  // a guard holder does a handful of system calls.
  Guard guard(dir.get(), std::chrono::milliseconds(500));
  struct stat current {};
  if (lock_status(dir.get(), DEVICE_LOCK_NAME, &current) != 0) return;
  if (current.st_dev != m_dev || current.st_ino != m_ino ||
      current.st_mtim.tv_sec != m_mtime.tv_sec || current.st_mtim.tv_nsec != m_mtime.tv_nsec) {
    return;  // taken over after it went stale; the file belongs to the new holder
  }
  ::unlinkat(dir.get(), DEVICE_LOCK_NAME, 0);
}

velko::Result<velko::UniqueFd> open_signin_dir(const fs::path& dir) {
  const bool shared = parent_is_shared(dir);
  velko::UniqueFd fd(
      ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (shared ? O_NOFOLLOW : 0)));
  if (!fd) {
    int e = errno;
    // O_NOFOLLOW on a link gives ELOOP, or ENOTDIR together with O_DIRECTORY.
    if (shared && (e == ELOOP || e == ENOTDIR)) {
      struct stat st {};
      if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return velko::err("the sign-in directory is a link in a shared directory");
      }
    }
    return velko::err(velko::errno_text(e));
  }
  if (shared) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return velko::err(velko::errno_text(errno));
    if (st.st_uid != ::geteuid())
      return velko::err("the sign-in directory belongs to another user");
  }
  return fd;
}

velko::Result<DeviceLock, LockError> acquire_device_lock(const fs::path& dir,
                                                         std::chrono::nanoseconds wait) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return velko::err(LockError{LockError::Kind::Io, ec.message()});
  auto opened = open_signin_dir(dir);
  if (!opened) return velko::err(LockError{LockError::Kind::Io, opened.error()});
  velko::UniqueFd dfd = std::move(opened).value();
  // Through the checked descriptor, never a link's target; a directory that cannot be narrowed
  // is used all the same.
  (void)::fchmod(dfd.get(), 0700);

  const auto start = std::chrono::steady_clock::now();
  int immediate = 0;
  for (;;) {
    // O_EXCL alone already refuses a link; O_NOFOLLOW says so.
    velko::UniqueFd fd(::openat(dfd.get(), DEVICE_LOCK_NAME,
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) {
      // A lock file that cannot be written still counts as taken.
      (void)velko::write_all(fd.get(), std::to_string(::getpid()) + "\n");
      struct stat created {};
      if (::fstat(fd.get(), &created) != 0) lock_status(dfd.get(), DEVICE_LOCK_NAME, &created);
      return DeviceLock(dir / DEVICE_LOCK_NAME, std::move(dfd), created);
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e != EEXIST) return velko::err(LockError{LockError::Kind::Io, velko::errno_text(e)});

    struct stat st {};
    if (immediate < MAX_IMMEDIATE_RETRIES && lock_status(dfd.get(), DEVICE_LOCK_NAME, &st) == 0 &&
        is_stale(st)) {
      Takeover t = take_over_stale(dfd.get(), st);
      if (t != Takeover::NotRemoved) {
        ++immediate;
        continue;
      }
    }
    if (std::chrono::steady_clock::now() - start >= wait) {
      return velko::err(LockError{LockError::Kind::Busy, {}});
    }
    immediate = 0;
    std::this_thread::sleep_for(LOCK_RETRY_PAUSE);
  }
}

std::int64_t parse_signed_out_at(std::string_view text) {
  std::string_view t = velko::trim(text);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return 0;
  // Accumulate towards the sign so that the smallest value is reachable.
  std::int64_t value = 0;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    int d = c - '0';
    if (negative) {
      if (value < (min + d) / 10) return 0;
      value = value * 10 - d;
    } else {
      if (value > (max - d) / 10) return 0;
      value = value * 10 + d;
    }
  }
  return value;
}

std::int64_t read_signed_out_at(const fs::path& dir) {
  auto dfd = open_signin_dir(dir);
  if (!dfd) return 0;
  // Without O_NONBLOCK a pipe in its place would stall the reader until somebody writes to it.
  velko::UniqueFd fd(::openat(dfd->get(), SIGNED_OUT_NAME,
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return 0;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  // One byte past the bound tells a marker that is too long from one that just fits.
  std::string text(MARKER_MAX_BYTES + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > MARKER_MAX_BYTES) return 0;
  text.resize(got);
  if (!velko::valid_utf8(text)) return 0;
  return parse_signed_out_at(text);
}

velko::Status write_signed_out_at(const fs::path& dir, std::int64_t stamp) {
  auto dfd = open_signin_dir(dir);
  if (!dfd) return velko::err(dfd.error());
  return velko::replace_file_at(dfd->get(), SIGNED_OUT_NAME, std::to_string(stamp) + "\n", 0666);
}

}  // namespace signin
