// The relay's call text as the program reads it: whatever the text, the split gives parts of it
// (the command and the arguments its tail), and the argument parse ends with a value or a reason
// within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/shell/bridge_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto call = shell::detail::split_call(text)) {
    if (call->command.size() + call->args_json.size() > text.size()) std::abort();
    if (text.substr(text.size() - call->args_json.size()) != call->args_json) std::abort();
    if (call->relay_address.find('\n') != std::string_view::npos) std::abort();
    shell::detail::JsonLimits limits;
    limits.max_values = 64;
    limits.max_bytes = 256;
    limits.max_depth = 8;
    auto args = shell::detail::parse_args_json(call->args_json, limits);
    if (!args && args.error().empty()) std::abort();
  }
  if (auto header = shell::detail::split_header(text)) {
    if (text.substr(text.size() - header->command.size()) != header->command) std::abort();
  }
  auto whole = shell::detail::parse_args_json(text);
  if (!whole && whole.error().empty()) std::abort();
  return 0;
}
