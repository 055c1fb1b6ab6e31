// Every page command of the application, as the dispatcher calls them. Synchronous commands run
// on the main thread inside the dispatcher and answer before they return; asynchronous ones are
// coroutine tasks that start on a runtime worker thread, read their arguments there and answer
// when done. Each command answers its call exactly once (a value or an error text).
#pragma once

#include "platform/runtime/runtime.h"
#include "platform/shell/invoke.h"

namespace velko_app {

// Own-page check and gate commands (page_check.cpp).
void velko_gate_open(shell::Invoke& call);
void velko_gate_show(shell::Invoke& call);
void velko_app_ready(shell::Invoke& call);

// Speech (speech.cpp).
void tts_stop(shell::Invoke& call);
void tts_speak(shell::Invoke& call);
void tts_available(shell::Invoke& call);

// Self-update (update.cpp).
void velko_update_begin(shell::Invoke& call);
void velko_update_chunk(shell::Invoke& call);
void velko_update_install(shell::Invoke& call);

// Window commands (window_commands.cpp).
runtime::Task velko_window_ctl(shell::Invoke call);
runtime::Task velko_open_window(shell::Invoke call);
void velko_open_app_window(shell::Invoke& call);

}  // namespace velko_app

namespace velko_dorvik {
// Store downloads, installs, listing and launch (src/dorvik).
void velko_dorvik_begin(shell::Invoke& call);
void velko_dorvik_chunk(shell::Invoke& call);
void velko_dorvik_cancel(shell::Invoke& call);
runtime::Task velko_dorvik_install(shell::Invoke call);
runtime::Task velko_dorvik_installed(shell::Invoke call);
void velko_dorvik_launch(shell::Invoke& call);
}  // namespace velko_dorvik

namespace velko_remote {
// Remote-desktop engine control (src/remote).
runtime::Task velko_rd_start(shell::Invoke call);
runtime::Task velko_rd_set_password(shell::Invoke call);
runtime::Task velko_rd_new_password(shell::Invoke call);
runtime::Task velko_rd_info(shell::Invoke call);
}  // namespace velko_remote

namespace velko_signin_cmd {
// Sign-in commands (src/signin).
void velko_signin_state(shell::Invoke& call);
runtime::Task velko_signin_mint(shell::Invoke call);
runtime::Task velko_signin_share(shell::Invoke call);
runtime::Task velko_signin_forget(shell::Invoke call);
runtime::Task velko_signin_forget_here(shell::Invoke call);
}  // namespace velko_signin_cmd
