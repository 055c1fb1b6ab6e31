#!/usr/bin/env python3
"""Turns the application configuration and the capability into C++ tables at build time.

Inputs (all in this folder):
  app.json      identity, configuration and the application's own command names
  core.json     the window shell's permission modules: commands per module and default sets
  default.json  the capability: which windows and page origins get which permissions

Output: one C++ source that defines the accessors of capabilities.h over constant tables.

Permissions are derived from command names by one rule: "allow-" or "deny-" followed by the name
with every "_" turned into "-". The allow permission allows the command and the deny permission
denies it. Core command names become the shell's identifiers "<prefix><module>.<name>", the
module being the part of "core:<module>" after the colon.

Set members and capability permissions are references: a bare identifier names an item of the
same module (for the capability: of the application's module), "<module>:<item>" an item of
another module, where <item> is a permission or "default" for the module's default set.

Everything that can be checked without the build settings is checked here, so a broken file fails
the build instead of the start of the program.
"""

import argparse
import json
import os
import re
import sys

SETTINGS = {"APP_IDENTIFIER", "PANEL_ORIGIN", "SIBLING_ORIGIN", "TRUSTED_DOMAIN"}
COMMAND_NAME = re.compile(r"^[a-z][a-z0-9_]*$")


class ConfigError(Exception):
    pass


def fail(message):
    raise ConfigError(message)


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        fail(f"{path}: {e}")


def byte_key(text):
    return text.encode("utf-8")


def permission_id(kind, command):
    return f"{kind}-{command.replace('_', '-')}"


def check_settings(text, where):
    for name in re.findall(r"\$\{([^}]*)\}", text):
        if name not in SETTINGS:
            fail(f"{where}: unknown build setting ${{{name}}}")
    if re.search(r"\$(?!\{)", text):
        fail(f"{where}: '$' outside a build-setting reference")
    return text


def expect(obj, key, kind, where):
    if key not in obj:
        fail(f"{where}: missing '{key}'")
    value = obj[key]
    if kind is list:
        if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
            fail(f"{where}: '{key}' must be a list of texts")
    elif kind is str:
        if not isinstance(value, str):
            fail(f"{where}: '{key}' must be a text")
    elif kind is bool:
        if not isinstance(value, bool):
            fail(f"{where}: '{key}' must be true or false")
    elif kind == "optional-str":
        if value is not None and not isinstance(value, str):
            fail(f"{where}: '{key}' must be a text or null")
    return value


def unique(items, where):
    seen = set()
    for item in items:
        if item in seen:
            fail(f"{where}: '{item}' appears twice")
        seen.add(item)
    return items


def make_module(name, commands, default, prefix, where):
    """A module of allow/deny pairs; prefix turns a command name into its identifier."""
    unique(commands, where)
    permissions = {}
    for command in commands:
        if not COMMAND_NAME.match(command):
            fail(f"{where}: '{command}' is not a command name")
        ident = prefix + command
        permissions[permission_id("allow", command)] = {"allow": [ident], "deny": []}
        permissions[permission_id("deny", command)] = {"allow": [], "deny": [ident]}
    default_set = None
    if default is not None:
        unique(default, f"{where} default")
        for member in default:
            if ":" not in member and not member.startswith("allow-"):
                fail(f"{where}: default member '{member}' is not an allow permission")
        default_set = {"identifier": "default", "description": "", "members": default}
    return {"name": name, "permissions": permissions, "default": default_set}


def build(app, core, capability, icons_dir):
    where = "app.json"
    config = {
        "product_name": expect(app, "product_name", str, where),
        "version": expect(app, "version", str, where),
        "identifier": check_settings(expect(app, "identifier", str, where), where),
        "frontend_dist": expect(app, "frontend_dist", str, where),
        "icons": unique(expect(app, "icons", list, where), f"{where} icons"),
        "page_api": expect(app, "page_api", bool, where),
        "csp": expect(app, "csp", "optional-str", where),
        "dev_csp": expect(app, "dev_csp", "optional-str", where),
    }
    package = app.get("package")
    if not isinstance(package, dict):
        fail(f"{where}: missing 'package'")
    for key in ("authors", "description", "package_name"):
        config[key] = expect(package, key, str, f"{where} package")
    if icons_dir:
        for icon in config["icons"]:
            if not os.path.isfile(os.path.join(icons_dir, icon)):
                fail(f"{where}: icon '{icon}' is not in {icons_dir}")

    app_module_name = expect(app, "module", str, where)
    modules = {}
    # The application's commands are identified by their bare names.
    modules[app_module_name] = make_module(
        app_module_name, expect(app, "commands", list, where), None, "", where)

    where = "core.json"
    prefix = expect(core, "command_prefix", str, where)
    grouping = core.get("grouping")
    if not isinstance(grouping, dict):
        fail(f"{where}: missing 'grouping'")
    group_name = expect(grouping, "name", str, f"{where} grouping")
    core_modules = core.get("modules")
    if not isinstance(core_modules, dict):
        fail(f"{where}: missing 'modules'")
    for name, module_def in core_modules.items():
        if not name.startswith(group_name + ":"):
            fail(f"{where}: module '{name}' is not under '{group_name}:'")
        short = name[len(group_name) + 1:]
        if not COMMAND_NAME.match(short):
            fail(f"{where}: module name '{name}'")
        modules[name] = make_module(
            name, expect(module_def, "commands", list, f"{where} {name}"),
            expect(module_def, "default", list, f"{where} {name}"), f"{prefix}{short}.",
            f"{where} {name}")
    if group_name in modules:
        fail(f"{where}: module '{group_name}' declared twice")
    modules[group_name] = {
        "name": group_name,
        "permissions": {},
        "default": {"identifier": "default", "description": "",
                    "members": unique(expect(grouping, "default", list, f"{where} grouping"),
                                      f"{where} grouping default")},
    }

    where = "default.json"
    cap = {
        "identifier": expect(capability, "identifier", str, where),
        "description": expect(capability, "description", str, where),
        "local": expect(capability, "local", bool, where),
        "windows": expect(capability, "windows", list, where),
        "webviews": expect(capability, "webviews", list, where),
        "remote": [check_settings(u, where) for u in expect(capability, "remote", list, where)],
        "permissions": unique(expect(capability, "permissions", list, where),
                              f"{where} permissions"),
    }
    for label in cap["windows"] + cap["webviews"]:
        if not label:
            fail(f"{where}: empty label pattern")

    # Every reference must lead to permissions, without cycles.
    def resolve(module, ref, trail):
        if ":" in ref:
            module, _, item = ref.rpartition(":")
        else:
            item = ref
        if module not in modules:
            fail(f"reference '{ref}': no module '{module}'")
        key = (module, item)
        if key in trail:
            fail(f"reference '{ref}': cycle")
        m = modules[module]
        if item == "default":
            if m["default"] is None:
                fail(f"reference '{ref}': module '{module}' has no default set")
            for member in m["default"]["members"]:
                resolve(module, member, trail | {key})
        elif item not in m["permissions"]:
            fail(f"reference '{ref}': no permission '{item}' in '{module}'")

    for module in modules.values():
        if module["default"]:
            for member in module["default"]["members"]:
                resolve(module["name"], member, frozenset())
    for ref in cap["permissions"]:
        resolve(app_module_name, ref, frozenset())

    # The application's module first, then the shell's in the order of their names.
    ordered = [modules[app_module_name]] + [
        modules[n] for n in sorted(modules, key=byte_key) if n != app_module_name]
    return config, app_module_name, ordered, cap


def literal(text):
    out = ['"']
    for b in text.encode("utf-8"):
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append(f"\\{b:03o}")
    out.append('"sv')
    return "".join(out)


class Writer:
    def __init__(self):
        self.lines = []
        self.count = 0

    def strings(self, items):
        if not items:
            return "Strings{}"
        self.count += 1
        name = f"S{self.count}"
        body = ", ".join(literal(i) for i in items)
        self.lines.append(f"constexpr std::string_view {name}[] = {{{body}}};")
        return f"Strings{{{name}}}"

    def emit(self, line):
        self.lines.append(line)


def optional(text):
    return "std::nullopt" if text is None else f"std::optional<std::string_view>{{{literal(text)}}}"


def render(config, app_module_name, modules, cap, sources):
    w = Writer()
    icons = w.strings(config["icons"])
    w.emit("constexpr AppConfig APP_CONFIG{")
    w.emit(f"  {literal(config['product_name'])}, {literal(config['version'])},")
    w.emit(f"  {literal(config['identifier'])}, {literal(config['frontend_dist'])},")
    w.emit(f"  {icons}, {'true' if config['page_api'] else 'false'},")
    w.emit(f"  {optional(config['csp'])}, {optional(config['dev_csp'])},")
    w.emit(f"  {literal(config['authors'])}, {literal(config['description'])},")
    w.emit(f"  {literal(config['package_name'])}, {literal(app_module_name)}}};")

    module_rows = []
    for n, module in enumerate(modules):
        perms = []
        for ident in sorted(module["permissions"], key=byte_key):
            p = module["permissions"][ident]
            perms.append(f"  {{{literal(ident)}, {w.strings(p['allow'])}, {w.strings(p['deny'])}}},")
        if perms:
            w.emit(f"constexpr PermissionDef P{n}[] = {{")
            w.lines.extend(perms)
            w.emit("};")
            perm_span = f"std::span<const PermissionDef>{{P{n}}}"
        else:
            perm_span = "std::span<const PermissionDef>{}"
        default = module["default"]
        if default:
            members = w.strings(default["members"])
            w.emit(f"constexpr SetDef D{n}{{{literal(default['identifier'])}, "
                   f"{literal(default['description'])}, {members}}};")
            default_ref = f"&D{n}"
        else:
            default_ref = "nullptr"
        module_rows.append(
            f"  {{{literal(module['name'])}, {default_ref}, {perm_span}, "
            "std::span<const SetDef>{}},")
    w.emit("constexpr ModuleDef MODULES[] = {")
    w.lines.extend(module_rows)
    w.emit("};")

    windows = w.strings(cap["windows"])
    webviews = w.strings(cap["webviews"])
    remote = w.strings(cap["remote"])
    permissions = w.strings(cap["permissions"])
    w.emit("constexpr CapabilityDef CAPABILITY{")
    w.emit(f"  {literal(cap['identifier'])}, {literal(cap['description'])},")
    w.emit(f"  {'true' if cap['local'] else 'false'}, {windows}, {webviews}, {remote},")
    w.emit(f"  {permissions}}};")

    header = [
        "// Generated by capabilities/generate.py from " + ", ".join(sources) + ". Do not edit.",
        '#include "capabilities/capabilities.h"',
        "",
        "namespace velko_capabilities {",
        "namespace {",
        "using namespace std::string_view_literals;",
        "",
    ]
    footer = [
        "",
        "}  // namespace",
        "",
        "const AppConfig& app_config() { return APP_CONFIG; }",
        "std::span<const ModuleDef> permission_modules() { return MODULES; }",
        "const CapabilityDef& capability() { return CAPABILITY; }",
        "",
        "}  // namespace velko_capabilities",
        "",
    ]
    return "\n".join(header + w.lines + footer)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--core", required=True)
    parser.add_argument("--capability", required=True)
    parser.add_argument("--icons-dir")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    try:
        config, app_module_name, modules, cap = build(
            load(args.app), load(args.core), load(args.capability), args.icons_dir)
    except ConfigError as e:
        print(f"generate.py: {e}", file=sys.stderr)
        return 1
    sources = [os.path.basename(p) for p in (args.app, args.core, args.capability)]
    text = render(config, app_module_name, modules, cap, sources)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
