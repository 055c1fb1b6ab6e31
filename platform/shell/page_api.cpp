#include "platform/shell/page_api.h"

#include <cstddef>

extern const unsigned char velko_page_api_js[];
extern const std::size_t velko_page_api_js_size;
extern const unsigned char velko_relay_js[];
extern const std::size_t velko_relay_js_size;

namespace shell {

std::string_view page_api_script() {
  return {reinterpret_cast<const char*>(velko_page_api_js), velko_page_api_js_size};
}

std::string_view relay_script() {
  return {reinterpret_cast<const char*>(velko_relay_js), velko_relay_js_size};
}

}  // namespace shell
