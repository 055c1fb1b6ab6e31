#include "src/downloads/download_slot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/text.h"
#include "src/downloads/base64.h"

namespace velko_app {
namespace {

constexpr std::size_t MAX_INSTALLER_NAME = 128;
// Each download's own directory in the slot's directory: "dl.<random>".
constexpr std::string_view OWN_DIR_PREFIX = "dl";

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

velko::Err<std::string> errno_error() { return velko::err(velko::errno_text(errno)); }

}  // namespace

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

velko::Result<velko::UniqueFd> open_private_download_dir(int tmp_fd, const std::string& tmp_path,
                                                         std::string_view dir_name) {
  const std::string name(dir_name);
  const std::string not_private =
      "download directory is not private: " + velko::lossy_utf8(join(tmp_path, dir_name));
  if (::mkdirat(tmp_fd, name.c_str(), 0700) != 0 && errno != EEXIST) return errno_error();
  // Opened without following a link, then judged by what was opened, so nothing can be swapped
  // in between the check and the use.
  int fd = ::openat(tmp_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    struct stat st {};
    if (::fstatat(tmp_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return velko::err(not_private);
    }
    return velko::err(velko::errno_text(error));
  }
  velko::UniqueFd dir(fd);
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return errno_error();
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    return velko::err(not_private);
  }
  return dir;
}

velko::Result<std::shared_ptr<const Download>> Download::create(std::string_view dir_name,
                                                                std::string_view name) {
  const std::string tmp = velko::temp_dir();
  if (auto s = velko::make_directories(tmp); !s) return velko::err(s.error());
  auto tmp_fd = velko::open_directory(tmp);
  if (!tmp_fd) return velko::err(tmp_fd.error());
  auto parent = open_private_download_dir(tmp_fd->get(), tmp, dir_name);
  if (!parent) return velko::err(parent.error());

  auto d = std::make_shared<Download>(Key{});
  d->m_parent = std::move(*parent);
  auto own = velko::make_unique_directory_at(d->m_parent.get(), OWN_DIR_PREFIX, 0700);
  if (!own) return velko::err(own.error());
  d->m_dir_name = std::move(*own);
  auto dir = velko::open_directory_at(d->m_parent.get(), d->m_dir_name);
  if (!dir) {
    (void)::unlinkat(d->m_parent.get(), d->m_dir_name.c_str(), AT_REMOVEDIR);
    return velko::err(dir.error());
  }
  d->m_dir = std::move(*dir);
  d->m_name = std::string(name);
  d->m_path = join(join(join(tmp, dir_name), d->m_dir_name), name);

  velko::UniqueFd file(::openat(d->m_dir.get(), d->m_name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) {
    int error = errno;
    (void)::unlinkat(d->m_parent.get(), d->m_dir_name.c_str(), AT_REMOVEDIR);
    return velko::err(velko::errno_text(error));
  }
  return std::shared_ptr<const Download>(std::move(d));
}

velko::Result<velko::UniqueFd> Download::open(int flags) const {
  int fd = ::openat(m_dir.get(), m_name.c_str(), (flags & ~O_CREAT) | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_error();
  return velko::UniqueFd(fd);
}

velko::Result<struct stat> Download::metadata() const {
  struct stat st {};
  if (::fstatat(m_dir.get(), m_name.c_str(), &st, 0) != 0) return errno_error();
  return st;
}

bool Download::path_names_file() const {
  auto own = metadata();
  struct stat st {};
  return own && ::stat(m_path.c_str(), &st) == 0 && st.st_dev == own->st_dev &&
         st.st_ino == own->st_ino;
}

void Download::remove() const {
  (void)::unlinkat(m_dir.get(), m_name.c_str(), 0);
  (void)::unlinkat(m_parent.get(), m_dir_name.c_str(), AT_REMOVEDIR);
}

velko::Result<std::shared_ptr<const Download>> begin_download(DownloadSlot& slot,
                                                              std::string_view filename,
                                                              std::optional<uint64_t> total,
                                                              std::string_view dir_name) {
  auto name = sanitize_installer_name(filename);
  if (!name) return velko::err(name.error());
  // Created before the lock is taken.
  auto download = Download::create(dir_name, *name);
  if (!download) return download;

  auto g = slot.lock();
  if (!g) return velko::err(g.error());
  DownloadState& st = g->state();
  // A download in progress is dropped from the slot; its file stays where it is.
  st.download = *download;
  st.total = total.value_or(0);
  st.received = 0;
  return download;
}

velko::Result<ChunkProgress> append_chunk(DownloadSlot& slot, std::string_view data) {
  // Decoded before the lock: the lock is held only for the open, the one write and the close.
  auto bytes = decode_base64(data);
  if (!bytes) return velko::err(bytes.error());
  return append_bytes(slot, *bytes);
}

velko::Result<ChunkProgress> append_bytes(DownloadSlot& slot, std::string_view bytes) {
  auto g = slot.lock();
  if (!g) return velko::err(g.error());
  DownloadState& st = g->state();
  if (!st.download) return velko::err(std::string(NO_DOWNLOAD));
  auto fd = st.download->open(O_WRONLY | O_APPEND);
  if (!fd) return velko::err(fd.error());
  if (auto written = velko::write_all(fd->get(), bytes); !written) {
    return velko::err(written.error());
  }
  st.received += bytes.size();
  return ChunkProgress{st.received, st.total};
}

velko::Status check_complete(const Download& download, uint64_t received) {
  auto st = download.metadata();
  if (!st || st->st_size == 0 || static_cast<uint64_t>(st->st_size) != received) {
    return velko::err(std::string(INCOMPLETE_DOWNLOAD));
  }
  return {};
}

}  // namespace velko_app
