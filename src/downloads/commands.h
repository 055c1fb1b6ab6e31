// The self-update commands: a download slot filled in chunks, then the installer started. They run
// on the main thread and answer before they return.
#pragma once

#include "platform/shell/invoke.h"

namespace velko_app {

void velko_update_begin(shell::Invoke& call);
void velko_update_chunk(shell::Invoke& call);
void velko_update_install(shell::Invoke& call);

}  // namespace velko_app
