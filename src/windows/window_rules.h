// Pure rules of the window commands, shared with their tests.
#pragma once

#include <optional>
#include <string>

#include "platform/url/url.h"

namespace velko_app {

// max(value or fallback, low), then min(that, high); sizes are not rounded.
double clamp_size(std::optional<double> value, double fallback, double low, double high);
// The label a further window gets: ASCII letters, digits, "_" and "-", at most 48, default
// "velko-game".
std::string window_label(const std::optional<std::string>& requested);
// The address when it is https on the panel's host; ports and paths are not compared.
std::optional<url::Url> panel_host_address(const url::Url& panel, const url::Url& address);

}  // namespace velko_app
