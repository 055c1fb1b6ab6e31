// The page script text `DESKTOP_BRIDGE_SCRIPT` that every web-view window runs in its top frame
// after the program's own globals: the desktop bridge, the launcher guard and the store install
// bridge, in that order, each ending with a line feed. Constant data, usable from any thread.
#pragma once

#include <string_view>

namespace velko_app {

std::string_view desktop_bridge_script();

}  // namespace velko_app
