// The application manifest: identity, configuration, embedded page, default icon, permission
// modules and the resolved access rule, assembled from the build-time tables of capabilities/.
// build_app_manifest runs once, on the manifest thread at start-up; the helpers are pure and
// safe on any thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/shell/manifest.h"

namespace velko_app {

// The embedded page files: "/index.html" (the stub page, stored compressed) and nothing else.
shell::Assets make_embedded_assets();

// Fails only when the built-in data is broken: a version that is no semantic version, a
// reference to a missing permission, a URL pattern that does not parse.
velko::Result<shell::Manifest, std::string> build_app_manifest(shell::Assets assets);

// Semantic version: MAJOR.MINOR.PATCH, optionally "-" pre-release and "+" build metadata.
velko::Result<shell::SemVer, std::string> parse_semver(std::string_view text);

// Replaces "${NAME}" references to the compiled build settings; an unknown name fails.
velko::Result<std::string, std::string> expand_build_settings(std::string_view text);

using PermissionModules = std::map<std::string, shell::PermissionModule>;

PermissionModules build_permission_modules();

struct ResolvedCommands {
  std::set<std::string> allowed;
  std::set<std::string> denied;
};

// Resolves permission references (a bare identifier names an item of home_module,
// "<module>:<item>" an item of another module, "default" a module's default set) into the
// commands they allow and deny.
velko::Result<ResolvedCommands, std::string> resolve_permissions(
    const PermissionModules& modules, std::string_view home_module,
    const std::vector<std::string>& references);

// The access rule of the capability, resolved against the modules.
velko::Result<shell::AccessRules, std::string> build_access_rules(const PermissionModules& modules);

}  // namespace velko_app
