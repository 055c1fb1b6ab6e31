// Reads a message value from JavaScriptCore straight into JSON, without a detour through JSON
// text (which costs several times as much for large strings). Main thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/glib_ptr.h"
#include "platform/base/result.h"
#include "platform/shell/json.h"

typedef struct _JSCValue JSCValue;

namespace shell::detail {

// What one call's arguments may hold (the bridge's relay applies the same bounds before it sends
// anything). A value reached twice (a shared child) counts twice, so
// a small object whose members share their children cannot make the walk exponential.
struct JsonLimits {
  std::size_t max_values = 16 * 1024;
  std::size_t max_bytes = 16 * 1024 * 1024;  // UTF-8 bytes of all strings and member names
  int max_depth = 64;
};

// Follows JSON.stringify's rules: undefined and functions are skipped in objects and become null
// in arrays, non-finite numbers become null, integral numbers become integers, strings with an
// unpaired surrogate get U+FFFD in its place. Fails with a short reason when a limit is passed
// (a cycle included: it passes the depth limit).
velko::Result<Json> jsc_to_json(JSCValue* value, const JsonLimits& limits = {});
// The text of a string value; an unpaired surrogate becomes U+FFFD rather than ending the text.
std::string jsc_to_string(JSCValue* value);
// The same without the check, for texts the bridge's relay has already made well-formed (the
// check costs one more engine value per text).
std::string jsc_to_utf8_unchecked(JSCValue* value);

// Long top-level string arguments that crossed as engine strings of their own, read where they
// are. Main thread only while the message handler runs; detach() before it returns.
class LargeStrings {
 public:
  void add(std::string key, JSCValue* value);
  // The member as a JSON string (converted on first use), or nullptr. Off the main thread only
  // what detach() kept.
  const Json* find(std::string_view key);
  // A member that is canonical Base64 decoded by the engine into a byte array of its own, read
  // in place; holder keeps the bytes. Nothing when it is no such member or its text is not
  // canonical (whitespace, no padding, foreign symbols): the caller decodes the text itself.
  std::optional<std::string_view> engine_base64(std::string_view key,
                                                std::shared_ptr<void>& holder);
  // Lets go of the engine's values; with keep_text, converts the members not yet read first
  // (for a call that lives on past its handler). Afterwards find() alone answers, on any thread.
  void detach(bool keep_text);

 private:
  struct Entry {
    std::string key;
    velko::GObjectPtr<JSCValue> value;
    std::optional<Json> text;
  };
  Entry* entry(std::string_view key);
  std::mutex m_mutex;
  std::vector<Entry> m_entries;
};

}  // namespace shell::detail
