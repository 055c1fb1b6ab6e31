// The window commands. velko_window_ctl and velko_open_window are coroutine tasks that start on a
// runtime worker thread; velko_open_app_window runs on the main thread and answers at once.
#pragma once

#include "platform/runtime/runtime.h"
#include "platform/shell/invoke.h"

namespace velko_app {

runtime::Task velko_window_ctl(shell::Invoke call);
runtime::Task velko_open_window(shell::Invoke call);
void velko_open_app_window(shell::Invoke& call);

}  // namespace velko_app
