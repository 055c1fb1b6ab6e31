// Build settings of the shared sign-in, compiled in from the CMake cache (PANEL_ORIGIN,
// SIGNIN_KEYRING_SERVICE, VELKO_TEST_CA). Constants only; usable from any thread.
#pragma once

#include <string_view>

namespace signin {

// The https origin of the panel server (scheme and host, no trailing "/"). Every sign-in request
// goes to this origin followed directly by its path.
inline constexpr std::string_view PANEL_ORIGIN = VELKO_SIGNIN_PANEL_ORIGIN;
// Keyring service of the shared record; every application that shares the sign-in uses the same.
inline constexpr std::string_view SIGNIN_KEYRING_SERVICE = VELKO_SIGNIN_KEYRING_SERVICE;
// Empty in release builds. A test flavour names one certificate that the sign-in HTTP client
// trusts in addition to the system store.
inline constexpr std::string_view TEST_CA = VELKO_SIGNIN_TEST_CA;

}  // namespace signin
