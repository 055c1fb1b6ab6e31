// Properties of the installer-name rule: a kept name is 1 to 128 bytes of letters, digits, "-",
// "." and "_", neither begins nor ends with ".", has one of the four endings, and is drawn in order
// from the input's last path component; anything else is one of the two fixed errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base/text.h"
#include "src/downloads/download_slot.h"

namespace {

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool is_subsequence(std::string_view part, std::string_view whole) {
  std::size_t j = 0;
  for (char c : whole) {
    if (j < part.size() && part[j] == c) ++j;
  }
  return j == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto r = velko_app::sanitize_installer_name(input);
  if (!r.ok()) {
    if (r.error() != velko_app::BAD_INSTALLER_NAME &&
        r.error() != velko_app::UNSUPPORTED_INSTALLER_KIND) {
      std::abort();
    }
    return 0;
  }
  const std::string& name = r.value();
  if (name.empty() || name.size() > 128) std::abort();
  for (char c : name) {
    if (!allowed(c)) std::abort();
  }
  if (name.front() == '.' || name.back() == '.') std::abort();
  std::string lower = velko::ascii_lower(name);
  if (!lower.ends_with(".exe") && !lower.ends_with(".msi") && !lower.ends_with(".appimage") &&
      !lower.ends_with(".deb")) {
    std::abort();
  }
  std::size_t cut = input.find_last_of("/\\");
  if (!is_subsequence(name, cut == std::string_view::npos ? input : input.substr(cut + 1))) {
    std::abort();
  }
  return 0;
}
