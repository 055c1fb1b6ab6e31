// The speech commands. They run on the main thread, start the speech program without waiting for
// it and answer before they return.
#pragma once

#include "platform/shell/invoke.h"

namespace velko_app {

void tts_stop(shell::Invoke& call);
void tts_speak(shell::Invoke& call);
void tts_available(shell::Invoke& call);

}  // namespace velko_app
