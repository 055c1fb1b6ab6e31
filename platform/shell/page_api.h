// The shell's page API script (defines window.__VELKO_SHELL__ and the internal page API in every
// page) and the relay of the isolated bridge world. Embedded at build time.
#pragma once

#include <string_view>

namespace shell {
std::string_view page_api_script();
std::string_view relay_script();
}  // namespace shell
