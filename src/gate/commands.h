// The gate commands and the application-ready signal of the main window's own page. They run on
// the main thread and answer before they return.
#pragma once

#include "platform/shell/invoke.h"

namespace velko_app {

void velko_gate_open(shell::Invoke& call);
void velko_gate_show(shell::Invoke& call);
void velko_app_ready(shell::Invoke& call);

}  // namespace velko_app
