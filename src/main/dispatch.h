// The application's one command handler. Called by the shell on the main thread for every call
// that the access rule admitted; answers the 15 synchronous commands before it returns and starts
// the 12 asynchronous ones as runtime tasks. Unknown names are left to the shell.
#pragma once

#include "platform/shell/invoke.h"

namespace velko_app {

// True when the name is one of the application's commands (whatever the command then does).
bool dispatch_command(shell::Invoke&& call);
bool dispatch_command_entry(shell::Invoke&& call);
// True when name is handled, without running anything (for tests).
bool is_command_name(std::string_view name);

}  // namespace velko_app
