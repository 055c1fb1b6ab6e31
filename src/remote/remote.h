// Control of the velko remote-desktop engine, a separate program, and of the user service that
// runs it. The four page commands (commands.h) are coroutine tasks that run on runtime worker
// threads and wait for their child processes there; the helpers below are safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/runtime/runtime.h"
#include "platform/shell/invoke.h"
#include "platform/shell/json.h"

namespace velko_remote {

inline constexpr std::string_view NOT_REMOTE_DESKTOP_APP = "not the remote-desktop app";
inline constexpr std::string_view BAD_PASSWORD = "bad password";
inline constexpr std::string_view ENGINE_FILE_NAME = "velkoremotedesktop";
inline constexpr std::string_view ENGINE_SERVICE = "velko-remote-desktop.service";

// True only in a build whose compiled panel address names the remote-desktop app.
bool remote_desktop_build_guard();

// Where the engine may be installed, in the order they are tried: beside the running executable
// (in "engine/"), then the two system locations.
std::vector<std::string> engine_candidates();
// The first candidate that exists and is a regular file (symbolic links followed).
std::optional<std::string> find_engine(const std::vector<std::string>& candidates);
std::optional<std::string> find_engine();
std::string engine_not_installed();

// Runs the engine with one argument (empty input, APPDIR set to its folder) and gives its
// standard output as trimmed UTF-8, or the start error's text.
velko::Result<std::string> run_engine(const std::string& engine, const std::string& argument);

// At least 8 characters, at most 128 bytes, and neither '"' nor '\''.
bool acceptable_password(std::string_view password);
// The reply of velko_rd_info built from the engine's output for "--velko-info".
shell::Json engine_info(std::string_view output);

// The commands with the engine candidates given (none: the real ones); the public commands in
// commands.h pass none.
runtime::Task rd_set_password(shell::Invoke call,
                              std::optional<std::vector<std::string>> candidates);
runtime::Task rd_new_password(shell::Invoke call,
                              std::optional<std::vector<std::string>> candidates);
runtime::Task rd_info(shell::Invoke call, std::optional<std::vector<std::string>> candidates);

}  // namespace velko_remote
