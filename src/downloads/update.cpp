#include "src/downloads/update.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/base/process.h"
#include "platform/base/text.h"
#include "src/downloads/commands.h"
#include "src/downloads/download_slot.h"

namespace velko_app {
namespace {

constexpr std::string_view SIZE_MISMATCH = "size mismatch";

enum class InstallerKind { Windows, AppImage, Other };

InstallerKind installer_kind(const std::string& path) {
  std::size_t cut = path.rfind('/');
  std::string name =
      velko::ascii_lower(velko::lossy_utf8(cut == std::string::npos ? path : path.substr(cut + 1)));
  if (name.ends_with(".exe") || name.ends_with(".msi")) return InstallerKind::Windows;
  if (name.ends_with(".appimage")) return InstallerKind::AppImage;
  return InstallerKind::Other;
}

std::mutex g_exit_body_mutex;
std::function<void(shell::App)> g_exit_body;

void start_exit_thread(const shell::App& app) {
  std::function<void(shell::App)> body;
  {
    std::lock_guard lock(g_exit_body_mutex);
    body = g_exit_body;
  }
  try {
    std::thread([body, app] {
      if (body) {
        body(app);
      } else {
        exit_after_installer_thread(app);
      }
    }).detach();
  } catch (const std::system_error& e) {
    // The installer runs already; the application stays open and the user can close it.
    std::fprintf(stderr, "cannot start the exit thread after the installer: %s\n", e.what());
  }
}

}  // namespace

int32_t update_percent(uint64_t received, uint64_t total) {
  if (total == 0) return -1;
  double p = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  if (p > 100.0) p = 100.0;
  return static_cast<int32_t>(p);
}

std::string update_progress_text(uint64_t received, uint64_t total) {
  return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) +
         ",\"percent\":" + std::to_string(update_percent(received, total)) + "}";
}

velko::Status emit_update_progress(const shell::App& app, uint64_t received, uint64_t total) {
  return app.emit_raw(std::string(UPDATE_PROGRESS_EVENT), update_progress_text(received, total));
}

std::vector<std::string> installer_command(const std::string& path) {
  switch (installer_kind(path)) {
    case InstallerKind::Windows:
      return {path, "/S", "/UPDATE", "/R"};
    case InstallerKind::AppImage:
      return {path};
    case InstallerKind::Other:
      break;
  }
  return {"xdg-open", path};
}

void exit_after_installer_thread(shell::App app, std::chrono::milliseconds delay,
                                 const std::function<void(int)>& end_process) {
  std::this_thread::sleep_for(delay);
  if (!app.exit(0)) end_process(0);
}

void exit_after_installer_thread(shell::App app) {
  exit_after_installer_thread(std::move(app), INSTALLER_EXIT_DELAY, [](int code) {
    std::fflush(nullptr);
    std::_Exit(code);
  });
}

void set_installer_exit_thread(std::function<void(shell::App)> body) {
  std::lock_guard lock(g_exit_body_mutex);
  g_exit_body = std::move(body);
}

void velko_update_begin(shell::Invoke& call) { begin_command<update_slot>(call, UPDATE_DIR_NAME); }

void velko_update_chunk(shell::Invoke& call) {
  const shell::App& app = call.app;
  chunk_command<update_slot>(call, [&app](const ChunkProgress& progress) {
    // Sent after the slot is unlocked; a page that cannot be told is no reason to fail the chunk.
    (void)emit_update_progress(app, progress.received, progress.total);
  });
}

void velko_update_install(shell::Invoke& call) {
  const shell::App& app = call.app;
  auto* s = app.state<update_slot>();
  if (!s) return call.reply.error(std::string(SLOT_MISSING));

  // The slot keeps its download: a failed install may be retried or continued.
  DownloadState copy;
  {
    auto g = s->slot.lock();
    if (!g) return call.reply.error(g.error());
    copy = g->state();
  }
  if (!copy.download) return call.reply.error(std::string(NO_DOWNLOAD));
  const Download& download = *copy.download;
  const std::string& path = download.path();

  if (auto complete = check_complete(download, copy.received); !complete) {
    return call.reply.error(complete.error());
  }
  if (copy.total != 0 && copy.total != copy.received) {
    return call.reply.error(std::string(SIZE_MISMATCH));
  }

  const InstallerKind kind = installer_kind(path);
  if (kind == InstallerKind::AppImage) {
    // Best effort: if the mode cannot be set, starting it reports why it cannot run.
    if (auto file = download.open(O_RDONLY)) (void)::fchmod(file->get(), 0755);
  }
  std::vector<std::string> argv = installer_command(path);
  proc::Options options;
  options.in = proc::In::Inherit;
  options.out = proc::Out::Null;
  options.err = proc::Out::Null;
  velko::Status started;
  if (kind == InstallerKind::Other) {
    // "xdg-open" can only be given the path; it must still name the file that was downloaded.
    if (!download.path_names_file()) return call.reply.error(std::string(INCOMPLETE_DOWNLOAD));
    started = proc::start_detached(argv, options);
  } else {
    // The download is started through its directory handle, never looked up by its path.
    started = proc::start_detached_at(download.dir_fd(), download.name(), argv, options);
  }
  if (!started) return call.reply.error("Failed to start installer: " + started.error());

  start_exit_thread(app);
  call.reply.ok(velko::lossy_utf8(path));
}

}  // namespace velko_app
