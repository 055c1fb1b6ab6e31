// The build-time data of the application manifest: the configuration, the permission modules and
// the capability, generated from the JSON files of this folder, plus the stub page (Brotli) and the
// default window icon, decoded from desktop-icons/32x32.png when the program is built. Constant
// tables only; safe to read from any thread.
//
// Texts may hold build-setting references such as "${PANEL_ORIGIN}"; whoever turns these tables
// into the shell's manifest expands them from the compiled build settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velko_capabilities {

using Strings = std::span<const std::string_view>;

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view frontend_dist;
  Strings icons;  // file names in desktop-icons/, in order
  bool page_api;
  std::optional<std::string_view> csp;
  std::optional<std::string_view> dev_csp;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
  std::string_view module;  // name of the application's own permission module
};

struct PermissionDef {
  std::string_view identifier;
  Strings allow;  // command identifiers
  Strings deny;
};

// Members are references: a bare identifier names an item of the set's own module,
// "<module>:<item>" one of another module; the item "default" is a module's default set.
struct SetDef {
  std::string_view identifier;
  std::string_view description;
  Strings members;
};

struct ModuleDef {
  std::string_view name;
  const SetDef* default_set;                   // nullptr when the module has none
  std::span<const PermissionDef> permissions;  // ascending byte order of identifier
  std::span<const SetDef> sets;
};

// Bare permission references name items of the application's module.
struct CapabilityDef {
  std::string_view identifier;
  std::string_view description;
  bool local;  // also the pages that the shell serves from the embedded assets
  Strings windows;
  Strings webviews;
  Strings remote;  // URL patterns, scheme and host
  Strings permissions;
};

const AppConfig& app_config();
// The application's module first, then the shell's modules in the order of their names.
std::span<const ModuleDef> permission_modules();
const CapabilityDef& capability();

// The one local page, Brotli-compressed.
std::span<const uint8_t> stub_page_brotli();

inline constexpr uint32_t DEFAULT_WINDOW_ICON_SIZE = 32;
// DEFAULT_WINDOW_ICON_SIZE squared pixels of straight RGBA, rows top to bottom.
std::span<const uint8_t> default_window_icon_rgba();

}  // namespace velko_capabilities
