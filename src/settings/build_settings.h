// The build settings compiled into the program (CMake cache variables; see the README).
#pragma once

#include <string_view>

namespace velko_app {

inline constexpr std::string_view PANEL_URL = VELKO_PANEL_URL;
inline constexpr std::string_view PANEL_ORIGIN = VELKO_PANEL_ORIGIN;
inline constexpr std::string_view LATIN_TITLE = VELKO_LATIN_TITLE;
inline constexpr std::string_view PERSIAN_TITLE = VELKO_PERSIAN_TITLE;
inline constexpr std::string_view APP_IDENTIFIER = VELKO_APP_IDENTIFIER;
inline constexpr std::string_view TRUSTED_DOMAIN = VELKO_TRUSTED_DOMAIN;
inline constexpr std::string_view SIBLING_ORIGIN = VELKO_SIBLING_ORIGIN;
// Empty in release builds; a test flavour names the one extra certificate it trusts.
inline constexpr std::string_view TEST_CA = VELKO_TEST_CA;
// The made-up hosts of the test panel that TEST_CA covers (comma-separated; test flavours only).
inline constexpr std::string_view TEST_HOSTS = VELKO_TEST_HOSTS;

}  // namespace velko_app
