// Speech output through the desktop's speech program "spd-say": the pieces of the three speech
// commands that do not start programs, kept apart so they can be checked directly. Pure
// functions, safe on any thread; the commands themselves (commands.h) run on the main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko_app {

inline constexpr std::string_view SPEECH_PROGRAM = "spd-say";
inline constexpr std::size_t SPEECH_MAX_CHARS = 400;
inline constexpr std::string_view NO_TTS_BACKEND = "no tts backend";

// The speech program's rate argument for a page rate (1.0 = normal), from -90 to 100.
std::string speech_rate_argument(float rate);
// The language part of a locale tag: "fa-IR" -> "fa", "pt_BR" -> "pt".
std::string speech_language_argument(std::string_view lang);
// The whole argument vector of the speaking call, program name first.
std::vector<std::string> speech_arguments(std::string_view text,
                                          const std::optional<std::string>& lang, float rate);

}  // namespace velko_app
