// Small text helpers shared by every layer: Unicode white-space trimming, ASCII case, UTF-8
// checks and environment reads. Pure functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velko {

// Unicode White_Space property.
bool is_unicode_space(char32_t c);
// Trims Unicode white space at both ends of UTF-8 text (invalid bytes are never trimmed).
std::string_view trim(std::string_view utf8);
std::string ascii_lower(std::string_view text);
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix);
bool valid_utf8(std::string_view text);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Number of Unicode scalar values in valid UTF-8 text.
std::size_t utf8_length(std::string_view utf8);
// The first n scalar values of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view utf8, std::size_t n);

// The variable's raw bytes, or nullopt when unset.
std::optional<std::string> env_raw(const char* name);
// The variable when set and valid UTF-8; nullopt otherwise.
std::optional<std::string> env_utf8(const char* name);

}  // namespace velko
