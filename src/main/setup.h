// The setup step the shell runs once on the main thread before any window exists: download
// slots, the shared-session start, the main window with its initialization script, web-view
// settings, the permission policy and the sign-out watcher. Main thread only.
#pragma once

#include <string>

#include "platform/shell/app.h"

namespace velko_app {

velko::Status setup_hook(shell::App& app, std::string title, const std::string& start_address);

}  // namespace velko_app
