// The sign-in commands of the main window's own page. velko_signin_state runs on the main thread
// and answers at once; the tasks start on a runtime worker thread and do the keyring and network
// work on the blocking pool.
#pragma once

#include "platform/runtime/runtime.h"
#include "platform/shell/invoke.h"

namespace velko_signin_cmd {

void velko_signin_state(shell::Invoke& call);
runtime::Task velko_signin_mint(shell::Invoke call);
runtime::Task velko_signin_share(shell::Invoke call);
runtime::Task velko_signin_forget(shell::Invoke call);
runtime::Task velko_signin_forget_here(shell::Invoke call);

}  // namespace velko_signin_cmd
