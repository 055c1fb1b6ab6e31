// The speech commands. They run on the main thread and block it while `which` and the silencing
// call of the speech program run; the speaking call is released at once.
#include "src/speech/speech.h"

#include <algorithm>
#include <cmath>

#include "platform/base/process.h"
#include "platform/base/text.h"
#include "src/speech/commands.h"

namespace velko_app {

namespace {

// Written only by tts_available on the main thread: the answer is decided once per process.
bool g_tts_probed = false;
bool g_tts_available = false;

// The speech program counts as found only when `which` could be started and ended with exit
// status 0; a start failure, any other status or a signal means none. The program is then still
// started by name through the search path.
std::optional<std::string> find_tts_engine() {
  proc::Options o;
  o.out = proc::Out::Null;
  o.err = proc::Out::Null;
  auto r = proc::run({"which", std::string(SPEECH_PROGRAM)}, o);
  if (!r || !r->exited || r->exit_code != 0) return std::nullopt;
  return std::string(SPEECH_PROGRAM);
}

// Silences whatever the speech program is saying; waited for, its outcome ignored.
void stop_speech(const std::string& program) { (void)proc::run({program, "-C"}); }

}  // namespace

std::string speech_rate_argument(float rate) {
  // All in 32-bit float arithmetic, as the page's rate is taken as a float.
  float r = rate;
  if (r < 0.1f) r = 0.1f;
  if (r > 2.0f) r = 2.0f;
  float v = std::round((r - 1.0f) * 100.0f);  // halves away from zero
  return std::to_string(static_cast<int>(v));
}

std::string speech_language_argument(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

std::vector<std::string> speech_arguments(std::string_view text,
                                          const std::optional<std::string>& lang, float rate) {
  std::vector<std::string> argv{std::string(SPEECH_PROGRAM), "-r", speech_rate_argument(rate)};
  if (lang) {
    argv.push_back("-l");
    argv.push_back(speech_language_argument(*lang));
  }
  // A page text that begins with "-" must never be read as an option of the speech program.
  argv.push_back("--");
  argv.emplace_back(text);
  return argv;
}

void tts_available(shell::Invoke& call) {
  if (!g_tts_probed) {
    g_tts_available = find_tts_engine().has_value();
    g_tts_probed = true;
  }
  call.reply.ok(g_tts_available);
}

void tts_stop(shell::Invoke& call) {
  if (auto program = find_tts_engine()) stop_speech(*program);
  call.reply.ok(nullptr);
}

void tts_speak(shell::Invoke& call) {
  shell::Args args(call);
  std::string text = args.required_string("text");
  std::optional<std::string> lang = args.optional_string("lang");
  std::optional<double> rate = args.optional_number("rate");
  if (!args) return;

  auto program = find_tts_engine();
  if (!program) return call.reply.error(std::string(NO_TTS_BACKEND));

  std::string_view cut = velko::utf8_prefix(text, SPEECH_MAX_CHARS);
  if (velko::trim(cut).empty()) return call.reply.ok(nullptr);

  // Each new text silences the previous one before it starts.
  stop_speech(*program);

  // Huge page numbers are narrowed first so the conversion to float stays defined; the clamp to
  // 0.1..2.0 gives them the same argument either way.
  float r = static_cast<float>(std::clamp(rate.value_or(1.0), -1e6, 1e6));
  proc::Options o;
  o.out = proc::Out::Null;
  o.err = proc::Out::Null;
  auto started = proc::start_detached(speech_arguments(cut, lang, r), o);
  if (!started) return call.reply.error(started.error());
  call.reply.ok(nullptr);
}

}  // namespace velko_app
