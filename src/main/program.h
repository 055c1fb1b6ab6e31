// Program start-up: builds the manifest, answers the sign-in switches, prepares the WebKit
// environment, settles the start address and the title, then hands the main thread to the shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko_app {

// The process's start address: PANEL_URL, or argument 1 when it is an https address on the
// panel host, kept exactly as typed.
std::string settle_start_address(const std::vector<std::string>& args);

// What the setup step carries from program main.
struct SetupEnvironment {
  std::string title;
  std::string start_address;
};

[[noreturn]] void program_main(int argc, char** argv);

}  // namespace velko_app
