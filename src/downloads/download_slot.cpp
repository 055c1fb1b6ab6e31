#include "src/downloads/download_slot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/text.h"
#include "src/downloads/base64.h"

namespace velko_app {
namespace {

constexpr std::size_t MAX_INSTALLER_NAME = 128;

bool allowed_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

velko::Status write_all(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // One write call in the ordinary case; the loop only covers a short write.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return velko::err(os_error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string os_error_text(int error_number) {
  char buf[256];
  // GNU strerror_r gives a pointer that may or may not be buf.
  const char* text = strerror_r(error_number, buf, sizeof buf);
  return std::string(text);
}

velko::Result<std::string> sanitize_installer_name(std::string_view filename) {
  std::size_t cut = filename.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? filename : filename.substr(cut + 1);
  std::string kept;
  kept.reserve(last.size());
  for (char c : last) {
    if (allowed_name_char(c)) kept += c;
  }
  std::size_t b = kept.find_first_not_of('.');
  if (b == std::string::npos) return velko::err(std::string(BAD_INSTALLER_NAME));
  std::size_t e = kept.find_last_not_of('.');
  kept = kept.substr(b, e - b + 1);
  if (kept.size() > MAX_INSTALLER_NAME) return velko::err(std::string(BAD_INSTALLER_NAME));
  std::string lower = velko::ascii_lower(kept);
  for (std::string_view ending : {".exe", ".msi", ".appimage", ".deb"}) {
    if (lower.ends_with(ending)) return kept;
  }
  return velko::err(std::string(UNSUPPORTED_INSTALLER_KIND));
}

velko::Status make_directories(const std::string& path) {
  for (std::size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    std::string part = path.substr(0, pos);
    if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0777) != 0) {
      if (errno != EEXIST) return velko::err(os_error_text(errno));
      struct stat st {};
      if (::stat(part.c_str(), &st) != 0) return velko::err(os_error_text(errno));
      if (!S_ISDIR(st.st_mode)) return velko::err(os_error_text(ENOTDIR));
    }
    if (pos == std::string::npos) break;
  }
  return {};
}

std::string temp_dir() {
  // An empty TMPDIR names no directory; taken as is it would put downloads in the working one.
  auto dir = velko::env_raw("TMPDIR");
  return dir && !dir->empty() ? *dir : std::string("/tmp");
}

velko::Result<std::string> private_download_dir(std::string_view dir_name) {
  std::string dir = join(temp_dir(), dir_name);
  if (auto s = make_directories(temp_dir()); !s) return velko::err(s.error());
  if (::mkdir(dir.c_str(), 0700) == 0) return dir;
  if (errno != EEXIST) return velko::err(os_error_text(errno));

  // Already there: use it only when nobody else could have put it there or can write into it.
  // lstat, so a link planted in its place is refused rather than followed.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return velko::err(os_error_text(errno));
  if (S_ISLNK(st.st_mode) ||
      (S_ISDIR(st.st_mode) && (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))))) {
    return velko::err("download directory is not private: " + velko::lossy_utf8(dir));
  }
  if (!S_ISDIR(st.st_mode)) return velko::err(os_error_text(ENOTDIR));
  return dir;
}

velko::Result<std::string> begin_download(DownloadSlot& slot, std::string_view filename,
                                          std::optional<uint64_t> total,
                                          std::string_view dir_name) {
  auto name = sanitize_installer_name(filename);
  if (!name) return velko::err(name.error());
  auto dir = private_download_dir(dir_name);
  if (!dir) return velko::err(dir.error());
  std::string path = join(*dir, *name);

  // Created before the lock is taken; O_NOFOLLOW so a link in the file's place is never written
  // through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return velko::err(os_error_text(errno));
  ::close(fd);

  auto g = slot.lock();
  if (!g) return velko::err(g.error());
  DownloadState& st = g->state();
  st.path = path;
  st.total = total.value_or(0);
  st.received = 0;
  return path;
}

velko::Result<ChunkProgress> append_chunk(DownloadSlot& slot, std::string_view data) {
  // Decoded before the lock: the lock is held only for the open, the one write and the close.
  auto bytes = decode_base64(data);
  if (!bytes) return velko::err(bytes.error());

  auto g = slot.lock();
  if (!g) return velko::err(g.error());
  DownloadState& st = g->state();
  if (!st.path) return velko::err(std::string(NO_DOWNLOAD));
  int fd = ::open(st.path->c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return velko::err(os_error_text(errno));
  auto written = write_all(fd, *bytes);
  ::close(fd);
  if (!written) return velko::err(written.error());
  st.received += bytes->size();
  return ChunkProgress{st.received, st.total};
}

}  // namespace velko_app
