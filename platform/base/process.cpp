#include "platform/base/process.h"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <memory>

namespace proc {
namespace {

struct StrvDeleter {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using Strv = std::unique_ptr<gchar*, StrvDeleter>;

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

std::string take_message(GError* e) {
  std::string m = e ? e->message : "failed to start program";
  if (e) g_error_free(e);
  return m;
}

}  // namespace

velko::Result<Finished> run(const std::vector<std::string>& argv, const Options& o) {
  if (argv.empty()) return velko::err("no program");
  auto args = make_argv(argv);
  auto env = make_env(o);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // g_spawn_sync only captures what it is given a pointer for; inherited streams stay inherited.
  GSpawnFlags flags = flags_for(o, false);
  gboolean ok = g_spawn_sync(nullptr, args.data(), env.get(), flags, nullptr, nullptr,
                             o.out == Out::Capture ? &out : nullptr,
                             o.err == Out::Capture ? &err : nullptr, &status, &error);
  if (!ok) return velko::err(take_message(error));
  Finished f;
  if (out) f.out = out;
  if (err) f.err = err;
  g_free(out);
  g_free(err);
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
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib starts the program through an intermediate child, so it is
  // reaped at once and never lingers as a zombie.
  if (!g_spawn_async(nullptr, args.data(), env.get(), flags_for(o, true), nullptr, nullptr,
                     nullptr, &error)) {
    return velko::err(take_message(error));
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
