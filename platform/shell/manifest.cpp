#include "platform/shell/manifest.h"

namespace shell {

std::string SemVer::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build_metadata.empty()) s += "+" + build_metadata;
  return s;
}

}  // namespace shell
