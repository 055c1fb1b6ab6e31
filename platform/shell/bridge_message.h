// The relay's call as text: its header (document token, the relay's address, the command) and the
// arguments' JSON text. Pure; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/shell/jsc_json.h"
#include "platform/shell/json.h"

namespace shell::detail {

struct CallText {
  std::string_view document;
  std::string_view relay_address;
  std::string_view command;
  std::string_view args_json;  // empty in the header-only form
};

// The one-string form "document\naddress\n<command length in UTF-16 units>\ncommand" followed by
// the arguments' JSON text. Nothing when it is not of that form.
std::optional<CallText> split_call(std::string_view text);
// The header alone, "document\naddress\ncommand", of a call whose arguments crossed apart.
std::optional<CallText> split_header(std::string_view text);

// Parses the arguments' JSON text within the same bounds as jsc_to_json. An escaped unpaired
// surrogate (JSON.stringify writes them as \uXXXX) becomes U+FFFD. Fails with a short reason.
velko::Result<Json> parse_args_json(std::string_view text, const JsonLimits& limits = {});

}  // namespace shell::detail
