// The two command-line switches of the shared sign-in: report whether a shared record exists,
// or sign out everywhere, without opening a window. Program main finds the switch and calls the
// matching run function on the main thread, then ends the process with the status it returns.
#pragma once

namespace signin {

inline constexpr const char* STATE_SWITCH = "--velko-signin-state";
inline constexpr const char* SIGNOUT_SWITCH = "--velko-signout";

enum class SigninSwitch { None, State, SignOut };

// Exact, byte-for-byte matches over every argument, argv[0] included; the state switch wins.
SigninSwitch find_signin_switch(int argc, const char* const* argv);

// Prints "shared sign-in: signed in" or "... signed out" on standard output; returns 0.
int run_signin_state_switch();
// Prints the signed-out line on standard output and returns 0, or the failure line on standard
// error and returns 2.
int run_signout_switch();

}  // namespace signin
