#include "src/manifest/manifest.h"

#include "capabilities/capabilities.h"
#include "platform/shell/page_api.h"

namespace velko_app {

velko::Result<shell::Manifest, std::string> build_app_manifest(shell::Assets assets) {
  const auto& app = velko_capabilities::app_config();

  shell::Config config;
  config.product_name = std::string(app.product_name);
  config.version = std::string(app.version);
  auto identifier = expand_build_settings(app.identifier);
  if (!identifier) return velko::err(identifier.error());
  config.identifier = std::move(identifier).value();
  config.frontend_dist = std::string(app.frontend_dist);
  config.icons.assign(app.icons.begin(), app.icons.end());
  config.with_global_page_api = app.page_api;
  if (app.csp) config.csp = std::string(*app.csp);
  if (app.dev_csp) config.dev_csp = std::string(*app.dev_csp);

  shell::PackageInfo package;
  package.name = config.product_name;
  auto version = parse_semver(app.version);
  if (!version) return velko::err(version.error());
  package.version = std::move(version).value();
  package.authors = std::string(app.authors);
  package.description = std::string(app.description);
  package.package_name = std::string(app.package_name);

  PermissionModules modules = build_permission_modules();
  auto access = build_access_rules(modules);
  if (!access) return velko::err(access.error());

  const auto rgba = velko_capabilities::default_window_icon_rgba();
  constexpr uint32_t side = velko_capabilities::DEFAULT_WINDOW_ICON_SIZE;
  if (rgba.size() != std::size_t{side} * side * 4) {
    return velko::err("default window icon has " + std::to_string(rgba.size()) + " bytes");
  }

  shell::Manifest manifest;
  manifest.config = std::move(config);
  manifest.assets = std::move(assets);
  manifest.default_window_icon = {side, side, std::vector<uint8_t>(rgba.begin(), rgba.end())};
  manifest.package = std::move(package);
  manifest.modules = std::move(modules);
  manifest.access = std::move(access).value();
  manifest.page_api_scripts = {std::string(shell::page_api_script())};
  return manifest;
}

}  // namespace velko_app
