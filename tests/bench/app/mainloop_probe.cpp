// Loaded with LD_PRELOAD into a GTK program (the application or the floor window) to see how long
// its main thread stays away from the event loop. A 2 ms GLib timeout at default priority, the
// priority of input events, is added to the default main context from a constructor; each time it
// runs, the gap since its last run is measured. Gaps over VELKO_BENCH_PROBE_MIN_US (default 3000)
// are written at once as "G <wall clock us> <gap us>", and every second a line
// "S <wall clock us> <runs> <longest gap us>", so that a process ended by a signal loses nothing.
// Does nothing unless VELKO_BENCH_PROBE_OUT names the file to append to. The probe runs on the
// thread that runs the default main context (the main thread); the constructor runs before main.
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr guint INTERVAL_MS = 2;
constexpr gint64 SUMMARY_EVERY_US = 1000000;

int g_fd = -1;
gint64 g_min_gap_us = 3000;
gint64 g_last_us = 0;
gint64 g_summary_at_us = 0;
gint64 g_longest_us = 0;
guint64 g_runs = 0;

void put_line(const char* text, int length) {
  if (length > 0) (void)!::write(g_fd, text, static_cast<size_t>(length));
}

gboolean tick(gpointer) {
  gint64 now = g_get_monotonic_time();
  gint64 gap = now - g_last_us;
  g_last_us = now;
  ++g_runs;
  if (gap > g_longest_us) g_longest_us = gap;
  char line[96];
  if (gap > g_min_gap_us) {
    put_line(line,
             std::snprintf(line, sizeof line, "G %lld %lld\n",
                           static_cast<long long>(g_get_real_time()), static_cast<long long>(gap)));
  }
  if (now - g_summary_at_us >= SUMMARY_EVERY_US) {
    put_line(line, std::snprintf(line, sizeof line, "S %lld %llu %lld\n",
                                 static_cast<long long>(g_get_real_time()),
                                 static_cast<unsigned long long>(g_runs),
                                 static_cast<long long>(g_longest_us)));
    g_summary_at_us = now;
    g_runs = 0;
    g_longest_us = 0;
  }
  return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) void start_probe() {
  const char* out = std::getenv("VELKO_BENCH_PROBE_OUT");
  if (!out || !*out) return;
  // Only this process is probed: the engine's helper processes inherit the environment.
  unsetenv("LD_PRELOAD");
  g_fd = ::open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (g_fd < 0) return;
  if (const char* min = std::getenv("VELKO_BENCH_PROBE_MIN_US")) g_min_gap_us = std::atoll(min);
  char line[64];
  put_line(line, std::snprintf(line, sizeof line, "P %d %lld\n", static_cast<int>(::getpid()),
                               static_cast<long long>(g_get_real_time())));
  g_last_us = g_summary_at_us = g_get_monotonic_time();
  g_timeout_add_full(G_PRIORITY_DEFAULT, INTERVAL_MS, tick, nullptr, nullptr);
}

}  // namespace
