// Store downloads: begin, chunk and cancel on the main thread; install as a runtime task whose
// copying or package installation runs on the blocking pool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/base/fd.h"
#include "platform/base/process.h"
#include "platform/base/text.h"
#include "src/dorvik/commands.h"
#include "src/dorvik/dorvik.h"
#include "src/downloads/download_slot.h"

namespace velko_dorvik {
namespace {

using velko_app::Download;
using velko_app::DownloadState;

shell::Json install_result(int exit_code) {
  shell::Json r = shell::Json::object();
  r["exit"] = exit_code;
  return r;
}

velko::Result<shell::Json> install_appimage(const Download& download) {
  auto apps = applications_dir();
  if (!apps) return velko::err("no home");
  if (auto made = velko::make_directories(*apps); !made) return velko::err(made.error());
  const std::string& name = download.name();
  if (name.empty() || name == "." || name == "..") return velko::err("bad name");
  auto apps_fd = velko::open_directory(*apps);
  if (!apps_fd) return velko::err(apps_fd.error());

  // Copied into a new file beside the destination and renamed over it: a program that runs keeps
  // its old file, a copy that fails leaves the installed version whole, and a link of that name
  // is replaced rather than written through. The download stays when anything here fails.
  auto from = download.open(O_RDONLY);
  if (!from) return velko::err(from.error());
  auto temp = velko::TempFileAt::create(apps_fd->get(), "." + name, 0666);
  if (!temp) return velko::err(temp.error());
  if (auto copied = velko::copy_all(from->get(), temp->fd()); !copied) {
    return velko::err(copied.error());
  }
  if (::fchmod(temp->fd(), 0755) != 0) return velko::err(velko::errno_text(errno));
  if (auto committed = temp->commit(name); !committed) return velko::err(committed.error());
  download.remove();

  shell::Json r = install_result(0);
  r["path"] = velko::lossy_utf8(*apps + "/" + name);
  return r;
}

velko::Result<shell::Json> install_deb(const Download& download) {
  // The package tool can only be given the path; it must still name the file that was
  // downloaded and checked, not one that another user put in its place.
  if (!download.path_names_file()) {
    download.remove();
    return velko::err(std::string(velko_app::INCOMPLETE_DOWNLOAD));
  }
  // The user authorises the package tool; it shares our terminal streams.
  auto finished = proc::run({"pkexec", "apt-get", "install", "-y", download.path()});
  if (!finished) return velko::err(finished.error());
  download.remove();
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

velko::Result<shell::Json> velko_dorvik_install_blocking(const Download& download,
                                                         const std::string& kind) {
  std::string name = velko::ascii_lower(velko::lossy_utf8(download.path()));
  if (name.ends_with(".appimage") || velko::ascii_lower(kind) == "appimage") {
    return install_appimage(download);
  }
  if (name.ends_with(".deb")) return install_deb(download);
  return velko::err("unknown package kind");
}

void velko_dorvik_begin(shell::Invoke& call) {
  velko_app::begin_command<velko_app::dorvik_slot>(call, velko_app::DORVIK_DIR_NAME);
}

void velko_dorvik_chunk(shell::Invoke& call) {
  velko_app::chunk_command<velko_app::dorvik_slot>(call, [](const velko_app::ChunkProgress&) {});
}

void velko_dorvik_cancel(shell::Invoke& call) {
  auto* s = call.app.state<velko_app::dorvik_slot>();
  if (!s) return call.reply.error(std::string(velko_app::SLOT_MISSING));
  std::shared_ptr<const Download> dropped;
  {
    auto g = s->slot.lock();
    if (!g) return call.reply.error(g.error());
    DownloadState& st = g->state();
    dropped = std::exchange(st.download, nullptr);
    st.total = 0;
    st.received = 0;
  }
  // Deleted after the unlock; nothing refers to the file any more.
  if (dropped) dropped->remove();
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
    taken.download = std::exchange(st.download, nullptr);
    taken.total = st.total;
    taken.received = st.received;
  }
  if (!taken.download) {
    call.reply.error(std::string(velko_app::NO_DOWNLOAD));
    co_return;
  }

  auto complete = velko_app::check_complete(*taken.download, taken.received);
  if (!complete || (taken.total != 0 && taken.total != taken.received)) {
    taken.download->remove();
    call.reply.error(std::string(velko_app::INCOMPLETE_DOWNLOAD));
    co_return;
  }

  std::shared_ptr<const Download> download = taken.download;
  std::string kind_text = kind->value_or(std::string());
  auto body = [download, kind_text] { return velko_dorvik_install_blocking(*download, kind_text); };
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
