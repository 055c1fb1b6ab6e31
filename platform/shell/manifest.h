// The build-time description of the application that the shell is built from: identity,
// configuration, embedded pages, default icon, permission sets and the access rule. Built once
// on the manifest thread, then moved into the shell and only read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/access.h"

namespace shell {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;     // empty when absent
  std::string build_metadata;  // empty when absent
  std::string text() const;
};

struct Icon {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // straight alpha, rows top to bottom
};

// Page files served under the shell's local scheme. get() expands stored bytes on demand.
struct Assets {
  std::map<std::string, std::vector<uint8_t>> files;  // path -> stored (possibly compressed) bytes
  std::function<std::optional<std::vector<uint8_t>>(const std::string& path)> get;
  std::vector<std::string> global_csp_hashes;
  std::map<std::string, std::vector<std::string>> page_csp_hashes;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PermissionModule {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<std::string> icons;
  bool with_global_page_api = false;
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Manifest {
  Config config;
  Assets assets;
  Icon default_window_icon;
  PackageInfo package;
  std::map<std::string, PermissionModule> modules;
  AccessRules access;
  std::vector<std::string> page_api_scripts;
};

}  // namespace shell
