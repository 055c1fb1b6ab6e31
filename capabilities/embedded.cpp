// The byte arrays that the build embeds (see CMakeLists.txt), as typed views.
#include <cstddef>

#include "capabilities/capabilities.h"

extern const unsigned char velko_stub_page_br[];
extern const std::size_t velko_stub_page_br_size;
extern const unsigned char velko_default_window_icon[];
extern const std::size_t velko_default_window_icon_size;

namespace velko_capabilities {

std::span<const uint8_t> stub_page_brotli() {
  return {velko_stub_page_br, velko_stub_page_br_size};
}

std::span<const uint8_t> default_window_icon_rgba() {
  return {velko_default_window_icon, velko_default_window_icon_size};
}

}  // namespace velko_capabilities
