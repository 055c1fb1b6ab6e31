// Store downloads: begin, chunk and cancel on the main thread; install as a runtime task whose
// copying or package installation runs on the blocking pool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/base/process.h"
#include "platform/base/text.h"
#include "src/dorvik/commands.h"
#include "src/dorvik/dorvik.h"
#include "src/downloads/download_slot.h"

namespace velko_dorvik {
namespace {

using velko_app::DownloadState;
using velko_app::os_error_text;

constexpr std::string_view INCOMPLETE_DOWNLOAD = "incomplete download";

// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }
  // Closes now so that a failing close is seen (data of a copy may only fail to land here).
  velko::Status close() {
    int fd = std::exchange(m_fd, -1);
    if (fd >= 0 && ::close(fd) != 0) return velko::err(os_error_text(errno));
    return {};
  }

 private:
  int m_fd;
};

velko::Status copy_file(const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return velko::err(os_error_text(errno));
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return velko::err(os_error_text(errno));
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return velko::err(os_error_text(errno));
    }
    if (n == 0) break;
    const char* p = buf.data();
    while (n > 0) {
      ssize_t w = ::write(out.get(), p, static_cast<std::size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        return velko::err(os_error_text(errno));
      }
      p += w;
      n -= w;
    }
  }
  return out.close();
}

shell::Json install_result(int exit_code) {
  shell::Json r = shell::Json::object();
  r["exit"] = exit_code;
  return r;
}

velko::Result<shell::Json> install_appimage(const std::string& download) {
  auto apps = applications_dir();
  if (!apps) return velko::err("no home");
  if (auto made = velko_app::make_directories(*apps); !made) return velko::err(made.error());
  std::size_t cut = download.rfind('/');
  std::string name = cut == std::string::npos ? download : download.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return velko::err("bad name");

  std::string dest = *apps + "/" + name;
  // An existing file of that name is replaced; the download stays when the copy fails.
  if (auto copied = copy_file(download, dest); !copied) return velko::err(copied.error());
  (void)::unlink(download.c_str());
  struct stat st {};
  if (::stat(dest.c_str(), &st) != 0 || ::chmod(dest.c_str(), 0755) != 0) {
    return velko::err(os_error_text(errno));
  }
  shell::Json r = install_result(0);
  r["path"] = velko::lossy_utf8(dest);
  return r;
}

velko::Result<shell::Json> install_deb(const std::string& download) {
  // The user authorises the package tool; it shares our terminal streams.
  auto finished = proc::run({"pkexec", "apt-get", "install", "-y", download});
  if (!finished) return velko::err(finished.error());
  (void)::unlink(download.c_str());
  return install_result(finished->exited ? finished->exit_code : -1);
}

}  // namespace

std::optional<std::string> applications_dir() {
  auto home = velko::env_utf8("HOME");
  if (!home) return std::nullopt;
  if (home->empty()) return std::string("Applications");
  if (home->back() != '/') *home += '/';
  return *home + "Applications";
}

velko::Result<shell::Json> velko_dorvik_install_blocking(const std::string& path,
                                                         const std::string& kind) {
  std::string name = velko::ascii_lower(velko::lossy_utf8(path));
  if (name.ends_with(".appimage") || velko::ascii_lower(kind) == "appimage") {
    return install_appimage(path);
  }
  if (name.ends_with(".deb")) return install_deb(path);
  return velko::err("unknown package kind");
}

void velko_dorvik_begin(shell::Invoke& call) {
  auto* s = call.app.state<velko_app::dorvik_slot>();
  if (!s) return call.reply.error(std::string(velko_app::SLOT_MISSING));
  auto filename = shell::required_string(call, "filename");
  if (!filename) return call.reply.error(filename.error());
  auto total = shell::optional_unsigned(call, "total");
  if (!total) return call.reply.error(total.error());

  auto path = velko_app::begin_download(s->slot, *filename, *total, velko_app::DORVIK_DIR_NAME);
  if (!path) return call.reply.error(path.error());
  call.reply.ok(velko::lossy_utf8(*path));
}

void velko_dorvik_chunk(shell::Invoke& call) {
  auto* s = call.app.state<velko_app::dorvik_slot>();
  if (!s) return call.reply.error(std::string(velko_app::SLOT_MISSING));
  auto data = shell::required_string_view(call, "data");
  if (!data) return call.reply.error(data.error());

  auto progress = velko_app::append_chunk(s->slot, *data);
  if (!progress) return call.reply.error(progress.error());
  call.reply.ok(progress->received);
}

void velko_dorvik_cancel(shell::Invoke& call) {
  auto* s = call.app.state<velko_app::dorvik_slot>();
  if (!s) return call.reply.error(std::string(velko_app::SLOT_MISSING));
  std::optional<std::string> dropped;
  {
    auto g = s->slot.lock();
    if (!g) return call.reply.error(g.error());
    DownloadState& st = g->state();
    dropped = std::exchange(st.path, std::nullopt);
    st.total = 0;
    st.received = 0;
  }
  // Deleted after the unlock; nothing refers to the file any more.
  if (dropped) (void)::unlink(dropped->c_str());
  call.reply.ok(shell::Json());
}

runtime::Task velko_dorvik_install(shell::Invoke call) {
  auto* s = call.app.state<velko_app::dorvik_slot>();
  if (!s) {
    call.reply.error(std::string(velko_app::SLOT_MISSING));
    co_return;
  }
  auto kind = shell::optional_string(call, "kind");
  if (!kind) {
    call.reply.error(kind.error());
    co_return;
  }

  // The download leaves the slot before anything is checked, so whatever happens next the slot
  // is empty and a later chunk, cancel or install finds nothing.
  DownloadState taken;
  {
    auto g = s->slot.lock();
    if (!g) {
      call.reply.error(g.error());
      co_return;
    }
    DownloadState& st = g->state();
    taken.path = std::exchange(st.path, std::nullopt);
    taken.total = st.total;
    taken.received = st.received;
  }
  if (!taken.path) {
    call.reply.error(std::string(velko_app::NO_DOWNLOAD));
    co_return;
  }

  struct stat st {};
  if (::stat(taken.path->c_str(), &st) != 0 || st.st_size == 0 ||
      static_cast<uint64_t>(st.st_size) != taken.received ||
      (taken.total != 0 && taken.total != taken.received)) {
    (void)::unlink(taken.path->c_str());
    call.reply.error(std::string(INCOMPLETE_DOWNLOAD));
    co_return;
  }

  std::string path = *taken.path;
  std::string kind_text = kind->value_or(std::string());
  auto body = [path, kind_text] { return velko_dorvik_install_blocking(path, kind_text); };
  auto done = co_await runtime::blocking(body);
  if (!done) {
    call.reply.error(done.error());
  } else if (!done.value()) {
    call.reply.error(done.value().error());
  } else {
    call.reply.ok(done.value().value());
  }
}

}  // namespace velko_dorvik
