// Text functions of the browser hand-off address: percent-encoding, the path-and-query that the
// hand-off forwards to, and the hand-off address itself. Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace signin {

// Copies ASCII letters, digits and "-._~"; writes every other byte as "%" and two upper-case
// hexadecimal digits.
std::string percent_encode(std::string_view text);

// The path and query of an address (or of a bare path), always beginning with exactly one "/".
std::string normalize_path(std::string_view text);

// The hand-off's next value for a start address: normalize_path of it, or "/" when that would
// lead away from the panel. The panel resolves next against its own origin as the URL Standard
// does, which reads "/\host" like "//host", so the check is the parser's, not a text rule.
std::string handoff_next(std::string_view start_address);

// PANEL_ORIGIN + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded next.
std::string session_url(std::string_view ticket, std::string_view next);

}  // namespace signin
