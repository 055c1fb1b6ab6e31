#include "scripts/desktop_bridge_script.h"

#include <cstddef>

extern const unsigned char velko_desktop_bridge_script_data[];
extern const std::size_t velko_desktop_bridge_script_data_size;

namespace velko_app {

std::string_view desktop_bridge_script() {
  return {reinterpret_cast<const char*>(velko_desktop_bridge_script_data),
          velko_desktop_bridge_script_data_size};
}

}  // namespace velko_app
