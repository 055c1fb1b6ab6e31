// The remote-desktop engine commands, coroutine tasks that start on a runtime worker thread and
// wait for the engine's processes there.
#pragma once

#include "platform/runtime/runtime.h"
#include "platform/shell/invoke.h"

namespace velko_remote {

runtime::Task velko_rd_start(shell::Invoke call);
runtime::Task velko_rd_set_password(shell::Invoke call);
runtime::Task velko_rd_new_password(shell::Invoke call);
runtime::Task velko_rd_info(shell::Invoke call);

}  // namespace velko_remote
