#include "platform/base/fd.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/base/text.h"

namespace velko {

void UniqueFd::reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

std::string errno_text(int error_number) {
  char buf[256];
  // GNU strerror_r gives a pointer that may or may not be buf.
  const char* text = strerror_r(error_number, buf, sizeof buf);
  return std::string(text);
}

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // One write call in the ordinary case; the loop only covers a short write.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

Status copy_all(int from_fd, int to_fd) {
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(from_fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (n == 0) return {};
    if (auto w = write_all(to_fd, std::string_view(buf.data(), static_cast<std::size_t>(n))); !w) {
      return w;
    }
  }
}

Result<UniqueFd> open_directory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(errno_text(errno));
  return UniqueFd(fd);
}

Result<UniqueFd> open_directory_at(int dir_fd, std::string_view name) {
  std::string n(name);
  int fd = ::openat(dir_fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err(errno_text(errno));
  return UniqueFd(fd);
}

Status make_directories(const std::string& path) {
  for (std::size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    std::string part = path.substr(0, pos);
    if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0777) != 0) {
      if (errno != EEXIST) return err(errno_text(errno));
      struct stat st {};
      if (::stat(part.c_str(), &st) != 0) return err(errno_text(errno));
      if (!S_ISDIR(st.st_mode)) return err(errno_text(ENOTDIR));
    }
    if (pos == std::string::npos) break;
  }
  return {};
}

std::string temp_dir() {
  // An empty TMPDIR names no directory; taken as is it would put files in the working one.
  auto dir = env_raw("TMPDIR");
  return dir && !dir->empty() ? *dir : std::string("/tmp");
}

namespace {

std::string random_suffix() {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[10] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Exclusive creation still keeps the file ours; the retry loop covers a clash.
    uint64_t mix = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                   reinterpret_cast<uintptr_t>(&mix);
    for (auto& b : bytes) b = static_cast<uint8_t>(mix >>= 5);
  }
  std::string out;
  for (uint8_t b : bytes) out += ALPHABET[b % (sizeof ALPHABET - 1)];
  return out;
}

}  // namespace

Result<TempFileAt> TempFileAt::create(int dir_fd, std::string_view prefix, mode_t mode) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = std::string(prefix) + "." + random_suffix();
    int fd =
        ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return TempFileAt(dir_fd, UniqueFd(fd), std::move(name));
    if (errno != EEXIST) return err(errno_text(errno));
  }
  return err(errno_text(EEXIST));
}

Result<std::string> make_unique_directory_at(int dir_fd, std::string_view prefix, mode_t mode) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = std::string(prefix) + "." + random_suffix();
    if (::mkdirat(dir_fd, name.c_str(), mode) == 0) return name;
    if (errno != EEXIST) return err(errno_text(errno));
  }
  return err(errno_text(EEXIST));
}

TempFileAt::TempFileAt(TempFileAt&& other) noexcept
    : m_dir_fd(other.m_dir_fd), m_fd(std::move(other.m_fd)), m_name(std::move(other.m_name)) {
  other.m_name.clear();
}

TempFileAt::~TempFileAt() {
  if (!m_name.empty()) ::unlinkat(m_dir_fd, m_name.c_str(), 0);
}

Status TempFileAt::commit(std::string_view name) {
  int fd = m_fd.release();
  // close() can report a delayed write error (NFS, quota); the file must not replace the old one.
  if (::close(fd) != 0 && errno != EINTR) return err(errno_text(errno));
  std::string target(name);
  if (::renameat(m_dir_fd, m_name.c_str(), m_dir_fd, target.c_str()) != 0) {
    return err(errno_text(errno));
  }
  m_name.clear();
  return {};
}

Status replace_file_at(int dir_fd, std::string_view name, std::string_view bytes, mode_t mode) {
  auto temp = TempFileAt::create(dir_fd, std::string(".") + std::string(name), mode);
  if (!temp) return err(temp.error());
  if (auto written = write_all(temp->fd(), bytes); !written) return written;
  return temp->commit(name);
}

}  // namespace velko
