#include "src/main/dispatch.h"

#include <array>

#include "src/dorvik/commands.h"
#include "src/downloads/commands.h"
#include "src/gate/commands.h"
#include "src/remote/commands.h"
#include "src/signin/commands.h"
#include "src/speech/commands.h"
#include "src/windows/commands.h"

namespace velko_app {

namespace {

using SyncFn = void (*)(shell::Invoke&);
using AsyncFn = runtime::Task (*)(shell::Invoke);

struct Entry {
  std::string_view name;
  SyncFn sync;
  AsyncFn async;
};

constexpr std::array<Entry, 27> COMMANDS{{
    {"tts_stop", tts_stop, nullptr},
    {"tts_speak", tts_speak, nullptr},
    {"tts_available", tts_available, nullptr},
    {"velko_rd_info", nullptr, velko_remote::velko_rd_info},
    {"velko_rd_start", nullptr, velko_remote::velko_rd_start},
    {"velko_gate_open", velko_gate_open, nullptr},
    {"velko_gate_show", velko_gate_show, nullptr},
    {"velko_app_ready", velko_app_ready, nullptr},
    {"velko_window_ctl", nullptr, velko_window_ctl},
    {"velko_open_window", nullptr, velko_open_window},
    {"velko_signin_mint", nullptr, velko_signin_cmd::velko_signin_mint},
    {"velko_update_begin", velko_update_begin, nullptr},
    {"velko_update_chunk", velko_update_chunk, nullptr},
    {"velko_dorvik_begin", velko_dorvik::velko_dorvik_begin, nullptr},
    {"velko_dorvik_chunk", velko_dorvik::velko_dorvik_chunk, nullptr},
    {"velko_signin_share", nullptr, velko_signin_cmd::velko_signin_share},
    {"velko_signin_state", velko_signin_cmd::velko_signin_state, nullptr},
    {"velko_dorvik_cancel", velko_dorvik::velko_dorvik_cancel, nullptr},
    {"velko_dorvik_launch", velko_dorvik::velko_dorvik_launch, nullptr},
    {"velko_signin_forget", nullptr, velko_signin_cmd::velko_signin_forget},
    {"velko_update_install", velko_update_install, nullptr},
    {"velko_dorvik_install", nullptr, velko_dorvik::velko_dorvik_install},
    {"velko_open_app_window", velko_open_app_window, nullptr},
    {"velko_rd_new_password", nullptr, velko_remote::velko_rd_new_password},
    {"velko_rd_set_password", nullptr, velko_remote::velko_rd_set_password},
    {"velko_dorvik_installed", nullptr, velko_dorvik::velko_dorvik_installed},
    {"velko_signin_forget_here", nullptr, velko_signin_cmd::velko_signin_forget_here},
}};

// Exact, byte-for-byte matching: first by length (only 8, 9, 13 to 22 and 24 occur), then by
// content. No case folding, no trimming, no prefixes.
const Entry* find(std::string_view name) {
  for (const auto& e : COMMANDS) {
    if (e.name.size() == name.size() && e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace

bool is_command_name(std::string_view name) { return find(name) != nullptr; }

bool dispatch_command(shell::Invoke&& call) {
  const Entry* e = find(call.command);
  if (!e) return false;
  if (e->sync) {
    shell::Invoke local = std::move(call);
    e->sync(local);
  } else {
    e->async(std::move(call));  // the task's handle is dropped: nobody waits for it
  }
  return true;
}

bool dispatch_command_entry(shell::Invoke&& call) { return dispatch_command(std::move(call)); }

}  // namespace velko_app
