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

using Strv = velko::GStrvPtr;

// The descriptor number under which start_detached_at hands the program's directory over.
constexpr int PROGRAM_DIR_FD = 3;

std::vector<char*> make_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

Strv make_env(const Options& o) {
  gchar** env = g_get_environ();
  for (const auto& [k, v] : o.env) env = g_environ_setenv(env, k.c_str(), v.c_str(), TRUE);
  return Strv(env);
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

std::string message_of(const velko::GErrorSlot& e) {
  return e ? std::string(e->message) : std::string("failed to start program");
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
    return velko::err(message_of(error));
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
    return velko::err(message_of(error));
  }
  return {};
}

velko::Status start_detached_at(int dir_fd, const std::string& name,
                                const std::vector<std::string>& argv, const Options& o) {
  if (argv.empty()) return velko::err("no program");
  if (name.empty() || name.find('/') != std::string::npos) return velko::err("bad program name");
  // The child resolves the file through its own copy of the directory descriptor; the kernel
  // hands that same path to a script's interpreter, which can open it while the descriptor lives.
  std::vector<std::string> full;
  full.reserve(argv.size() + 1);
  full.push_back("/proc/self/fd/" + std::to_string(PROGRAM_DIR_FD) + "/" + name);
  full.insert(full.end(), argv.begin(), argv.end());
  auto args = make_argv(full);
  auto env = make_env(o);
  Options at = o;
  at.search_path = false;
  auto flags = static_cast<GSpawnFlags>(flags_for(at, true) | G_SPAWN_FILE_AND_ARGV_ZERO);
  const gint source_fds[] = {dir_fd};
  const gint target_fds[] = {PROGRAM_DIR_FD};
  velko::GErrorSlot error;
  if (!g_spawn_async_with_pipes_and_fds(nullptr, args.data(), env.get(), flags, nullptr, nullptr,
                                        -1, -1, -1, source_fds, target_fds, 1, nullptr, nullptr,
                                        nullptr, nullptr, error.out())) {
    // GLib names the descriptor path; the caller knows the program by its own name.
    std::string message = message_of(error);
    if (auto at_pos = message.find(full.front()); at_pos != std::string::npos) {
      message.replace(at_pos, full.front().size(), argv.front());
    }
    return velko::err(message);
  }
  return {};
}

velko::Result<std::string> self_exe() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return velko::err(std::string(g_strerror(errno)));
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace proc
