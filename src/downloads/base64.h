// The lenient Base64 decoder for download chunks: standard alphabet, tab, line feed, carriage
// return and space skipped anywhere, the first "=" ends the data, any other byte is an error.
// Pure function, safe on any thread; runs on the main thread for every chunk, so it is built for
// speed (a 2 MiB chunk must not hold the event loop for more than a millisecond or two).
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace velko_app {

inline constexpr std::string_view BAD_BASE64 = "bad base64";

// The decoded bytes, or "bad base64". Leftover bits after the last whole byte are dropped, so the
// number of symbols is never checked (2 symbols give 1 byte, 5 give 3).
velko::Result<std::string> decode_base64(std::string_view text);

}  // namespace velko_app
