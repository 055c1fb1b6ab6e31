#include "capabilities/capabilities.h"
#include "src/manifest/manifest.h"
#include "src/settings/build_settings.h"

namespace velko_app {

namespace {

std::vector<std::string> to_strings(velko_capabilities::Strings items) {
  return {items.begin(), items.end()};
}

shell::PermissionSet to_set(const velko_capabilities::SetDef& def) {
  return {std::string(def.identifier), std::string(def.description), to_strings(def.members)};
}

// Set references nest only a few levels in practice; the bound stops a cycle.
constexpr int MAX_NESTING = 16;

velko::Status collect(const PermissionModules& modules, std::string_view home_module,
                      std::string_view reference, int depth, ResolvedCommands& out) {
  auto fail = [&](const std::string& why) {
    return velko::err("permission \"" + std::string(reference) + "\": " + why);
  };
  if (depth > MAX_NESTING) return fail("nested too deeply");
  std::string_view module_name = home_module;
  std::string_view item = reference;
  if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
    module_name = reference.substr(0, colon);
    item = reference.substr(colon + 1);
  }
  const auto module = modules.find(std::string(module_name));
  if (module == modules.end()) return fail("no module \"" + std::string(module_name) + "\"");
  const shell::PermissionModule& m = module->second;

  const shell::PermissionSet* set = nullptr;
  if (item == "default") {
    if (!m.default_set) return fail("the module has no default set");
    set = &*m.default_set;
  } else if (const auto named = m.sets.find(std::string(item)); named != m.sets.end()) {
    set = &named->second;
  }
  if (set) {
    for (const auto& member : set->members) {
      if (auto s = collect(modules, module_name, member, depth + 1, out); !s) return s;
    }
    return {};
  }
  const auto permission = m.permissions.find(std::string(item));
  if (permission == m.permissions.end()) return fail("not found");
  out.allowed.insert(permission->second.allow.begin(), permission->second.allow.end());
  out.denied.insert(permission->second.deny.begin(), permission->second.deny.end());
  return {};
}

}  // namespace

velko::Result<std::string, std::string> expand_build_settings(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto open = text.find("${", pos);
    if (open == std::string_view::npos) break;
    const auto close = text.find('}', open);
    if (close == std::string_view::npos) {
      return velko::err("unterminated build setting in \"" + std::string(text) + "\"");
    }
    const std::string_view name = text.substr(open + 2, close - open - 2);
    std::string_view value;
    if (name == "APP_IDENTIFIER") {
      value = APP_IDENTIFIER;
    } else if (name == "PANEL_ORIGIN") {
      value = PANEL_ORIGIN;
    } else if (name == "SIBLING_ORIGIN") {
      value = SIBLING_ORIGIN;
    } else if (name == "TRUSTED_DOMAIN") {
      value = TRUSTED_DOMAIN;
    } else {
      return velko::err("unknown build setting \"" + std::string(name) + "\"");
    }
    out.append(text.substr(pos, open - pos));
    out.append(value);
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

PermissionModules build_permission_modules() {
  PermissionModules modules;
  for (const auto& def : velko_capabilities::permission_modules()) {
    shell::PermissionModule m;
    if (def.default_set) m.default_set = to_set(*def.default_set);
    for (const auto& p : def.permissions) {
      m.permissions.emplace(
          std::string(p.identifier),
          shell::Permission{std::string(p.identifier), to_strings(p.allow), to_strings(p.deny)});
    }
    for (const auto& s : def.sets) m.sets.emplace(std::string(s.identifier), to_set(s));
    modules.emplace(std::string(def.name), std::move(m));
  }
  return modules;
}

velko::Result<ResolvedCommands, std::string> resolve_permissions(
    const PermissionModules& modules, std::string_view home_module,
    const std::vector<std::string>& references) {
  ResolvedCommands out;
  for (const auto& reference : references) {
    if (auto s = collect(modules, home_module, reference, 0, out); !s) return velko::err(s.error());
  }
  return out;
}

velko::Result<shell::AccessRules, std::string> build_access_rules(
    const PermissionModules& modules) {
  const auto& cap = velko_capabilities::capability();
  auto commands = resolve_permissions(modules, velko_capabilities::app_config().module,
                                      to_strings(cap.permissions));
  if (!commands) return velko::err(commands.error());

  // Every command of the capability gets the same grants, in this order: the shell's own pages
  // first, then each remote origin.
  const std::vector<std::string> windows = to_strings(cap.windows);
  const std::vector<std::string> webviews = to_strings(cap.webviews);
  std::vector<shell::Grant> grants;
  if (cap.local) {
    grants.push_back({shell::Grant::Context::Local, std::nullopt, windows, webviews});
  }
  for (const auto& remote : cap.remote) {
    auto text = expand_build_settings(remote);
    if (!text) return velko::err(text.error());
    auto pattern = url::UrlPattern::parse(*text);
    if (!pattern) {
      return velko::err("URL pattern \"" + *text + "\": " + pattern.error());
    }
    grants.push_back(
        {shell::Grant::Context::Remote, std::move(pattern).value(), windows, webviews});
  }

  shell::AccessRules rules;
  for (const auto& command : commands->allowed) rules.allowed.emplace(command, grants);
  for (const auto& command : commands->denied) rules.denied.emplace(command, grants);
  return rules;
}

}  // namespace velko_app
