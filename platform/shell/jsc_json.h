// Reads a message value from JavaScriptCore straight into JSON, without a detour through JSON
// text (which costs several times as much for large strings). Main thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/shell/json.h"

typedef struct _JSCValue JSCValue;

namespace shell::detail {

// Follows JSON.stringify's rules: undefined and functions are skipped in objects and become null
// in arrays, non-finite numbers become null, integral numbers become integers. Gives nullopt for
// nesting deeper than the limit (cycles included).
std::optional<Json> jsc_to_json(JSCValue* value, int depth_limit = 64);
std::string jsc_to_string(JSCValue* value);

}  // namespace shell::detail
