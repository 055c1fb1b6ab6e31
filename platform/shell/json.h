// JSON values as the shell and the commands exchange them. nlohmann::json keeps object keys in a
// std::map, so objects built at run time are written with their keys in ascending byte order.
#pragma once

#include <nlohmann/json.hpp>

namespace shell {
using Json = nlohmann::json;
}
