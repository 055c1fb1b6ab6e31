// Self-update: the progress event of each chunk, starting the downloaded installer and the timed
// exit that follows it. The commands (commands.h) run on the main thread; the exit thread is a
// thread of its own that only sleeps and asks the shell to exit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/app.h"

namespace velko_app {

inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "velko://update-progress";
inline constexpr std::chrono::milliseconds INSTALLER_EXIT_DELAY{900};

// -1 when no total was announced, else received / total as a rounded percentage, at most 100.
int32_t update_percent(uint64_t received, uint64_t total);

// The event payload as compact JSON text, members in the order received, total, percent.
std::string update_progress_text(uint64_t received, uint64_t total);

// Sends the progress event to every page; a failure is handed back.
velko::Status emit_update_progress(const shell::App& app, uint64_t received, uint64_t total);

// What velko_update_install starts for a download at path: the installer itself with "/S"
// "/UPDATE" "/R" (.exe, .msi), the installer without arguments (.appimage), or "xdg-open" path.
std::vector<std::string> installer_command(const std::string& path);

// Sleeps 900 ms, then asks the application to exit with code 0. When the event loop is already
// gone there is nothing left for the shell to clean up, so the process ends at once with code 0
// (std::_Exit: static destructors could race the main thread that is ending on its own).
void exit_after_installer_thread(shell::App app);
// The same with the delay and the last resort given, for tests.
void exit_after_installer_thread(shell::App app, std::chrono::milliseconds delay,
                                 const std::function<void(int)>& end_process);

// The body of the thread that velko_update_install starts after a successful start. Tests put
// one in place that does not end the test process; nullptr restores exit_after_installer_thread.
void set_installer_exit_thread(std::function<void(shell::App)> body);

}  // namespace velko_app
