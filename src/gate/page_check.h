// The own-page check: the calling window is the application's own page when its label is "main"
// and its current address is https on PANEL_URL's host. Any thread; keeps no state.
#pragma once

#include <string_view>

#include "platform/shell/window.h"

namespace velko_app {

bool is_own_page(const shell::Window& window);
// The same decision from its two inputs (for tests).
bool is_own_page_of(std::string_view label, const velko::Result<std::string>& address);

}  // namespace velko_app
