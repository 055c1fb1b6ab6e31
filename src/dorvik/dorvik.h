// The store's install, listing and launch steps behind the velko_dorvik_* commands (commands.h).
// The blocking bodies run on the runtime's blocking pool; the text helpers are pure and safe on
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/shell/json.h"

namespace velko_app {
class Download;
}

namespace velko_dorvik {

// $HOME/Applications, or none when HOME is unset or not valid UTF-8.
std::optional<std::string> applications_dir();

// Installs a download: an AppImage (by name, or kind "appimage" in any case) is copied into
// $HOME/Applications with mode 0755, a ".deb" goes to "pkexec" "apt-get" "install" "-y".
// Gives {"exit": code, "path": ...} (path for AppImages only) or an error text.
velko::Result<shell::Json> velko_dorvik_install_blocking(const velko_app::Download& download,
                                                         const std::string& kind);

// The AppImages in $HOME/Applications in directory order, as {"key", "location", "name",
// "version"} objects; never fails (a missing HOME or directory gives an empty array).
shell::Json velko_dorvik_installed_blocking();

// The file name without every trailing ".AppImage" (exact case).
std::string installed_name(std::string_view file_name);
// The first run of digits and dots that holds a dot and begins with a digit, without dots at its
// ends; empty when there is none.
std::string installed_version(std::string_view file_name);

// The launch path without the double quotes at its ends.
std::string strip_outer_quotes(std::string_view path);
// True when the lower-cased path names the maker, in Latin or Persian letters.
bool has_maker_word(std::string_view path);

}  // namespace velko_dorvik
