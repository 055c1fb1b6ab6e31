// The store's page commands: downloads in chunks, installs, the installed list and launches. The
// tasks start on a runtime worker thread; the others run on the main thread and answer at once.
#pragma once

#include "platform/runtime/runtime.h"
#include "platform/shell/invoke.h"

namespace velko_dorvik {

void velko_dorvik_begin(shell::Invoke& call);
void velko_dorvik_chunk(shell::Invoke& call);
void velko_dorvik_cancel(shell::Invoke& call);
runtime::Task velko_dorvik_install(shell::Invoke call);
runtime::Task velko_dorvik_installed(shell::Invoke call);
void velko_dorvik_launch(shell::Invoke& call);

}  // namespace velko_dorvik
