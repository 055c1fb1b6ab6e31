#include "platform/base/process.h"

#include <glib.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "platform/base/fd.h"
#include "platform/base/glib_ptr.h"

namespace proc {
namespace {

std::vector<char*> make_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

velko::GStrvPtr make_env(const Options& o) {
  gchar** env = g_get_environ();
  for (const auto& [k, v] : o.env) env = g_environ_setenv(env, k.c_str(), v.c_str(), TRUE);
  return velko::GStrvPtr(env);
}

GSpawnFlags flags_for(const Options& o, bool detached) {
  int f = 0;
  if (o.search_path) f |= G_SPAWN_SEARCH_PATH;
  if (o.in == In::Inherit) f |= G_SPAWN_CHILD_INHERITS_STDIN;
  if (o.out == Out::Null) f |= G_SPAWN_STDOUT_TO_DEV_NULL;
  if (o.err == Out::Null) f |= G_SPAWN_STDERR_TO_DEV_NULL;
  // GLib keeps the parent's descriptors from leaking unless told otherwise.
  (void)detached;
  return static_cast<GSpawnFlags>(f);
}

std::string start_message(const velko::GErrorSlot& e) {
  return e ? e->message : "failed to start program";
}

}  // namespace

velko::Result<Finished> run(const std::vector<std::string>& argv, const Options& o) {
  if (argv.empty()) return velko::err("no program");
  auto args = make_argv(argv);
  auto env = make_env(o);
  velko::GErrorSlot error;
  GPid pid = 0;
  int out_fd = -1, err_fd = -1;
  GSpawnFlags flags = static_cast<GSpawnFlags>(flags_for(o, false) | G_SPAWN_DO_NOT_REAP_CHILD);
  if (!g_spawn_async_with_pipes(nullptr, args.data(), env.get(), flags, nullptr, nullptr, &pid,
                                nullptr, o.out == Out::Capture ? &out_fd : nullptr,
                                o.err == Out::Capture ? &err_fd : nullptr, error.out())) {
    return velko::err(start_message(error));
  }
  velko::UniqueFd pipes[2] = {velko::UniqueFd(out_fd), velko::UniqueFd(err_fd)};
  Finished f;
  // Both pipes are drained together, so a child that fills one while we wait on the other
  // cannot stall; the captured bytes are kept whole, zero bytes included.
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&f.out, &f.err};
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        pipes[i].reset();
        fds[i].fd = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  g_spawn_close_pid(pid);
  if (WIFEXITED(status)) {
    f.exited = true;
    f.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    f.signaled = true;
  }
  return f;
}

velko::Status start_detached(const std::vector<std::string>& argv, const Options& o) {
  if (argv.empty()) return velko::err("no program");
  auto args = make_argv(argv);
  auto env = make_env(o);
  velko::GErrorSlot error;
  // Without DO_NOT_REAP_CHILD GLib starts the program through an intermediate child, so it is
  // reaped at once and never lingers as a zombie.
  if (!g_spawn_async(nullptr, args.data(), env.get(), flags_for(o, true), nullptr, nullptr, nullptr,
                     error.out())) {
    return velko::err(start_message(error));
  }
  return {};
}

velko::Result<std::string> self_exe() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return velko::err(velko::errno_text(errno));
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace proc
