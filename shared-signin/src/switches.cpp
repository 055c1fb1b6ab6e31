#include "shared-signin/src/switches.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "shared-signin/src/shared.h"
#include "shared-signin/src/signout.h"

namespace signin {

namespace {

// One write per line, flushed before the process ends.
void write_line(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

SigninSwitch find_signin_switch(int argc, const char* const* argv) {
  bool state = false;
  bool signout = false;
  for (int i = 0; i < argc; ++i) {
    if (!argv[i]) continue;
    if (std::strcmp(argv[i], STATE_SWITCH) == 0) state = true;
    if (std::strcmp(argv[i], SIGNOUT_SWITCH) == 0) signout = true;
  }
  if (state) return SigninSwitch::State;
  if (signout) return SigninSwitch::SignOut;
  return SigninSwitch::None;
}

int run_signin_state_switch() {
  bool signed_in = false;
  {
    SharedSignin handle = make_shared_signin();
    auto loaded = load_shared_record(handle.identity);
    // A keyring error counts as signed out; its text is not shown.
    signed_in = loaded.ok() && loaded->has_value();
  }
  write_line(stdout, signed_in ? "shared sign-in: signed in\n" : "shared sign-in: signed out\n");
  return 0;
}

int run_signout_switch() {
  std::string line;
  int status = 0;
  {
    SharedSignin handle = make_shared_signin();
    auto result = sign_out_everywhere(handle);
    if (result) {
      line = std::string("shared sign-in: signed out (") +
             (*result ? "record removed" : "no record") + ")\n";
    } else {
      line = "shared sign-in: sign-out failed (" + std::string(result.error().word()) + ")\n";
      status = 2;
    }
  }
  write_line(status == 0 ? stdout : stderr, line);
  return status;
}

}  // namespace signin
