#include "platform/shell/jsc_json.h"

#include <jsc/jsc.h>

#include <cmath>

#include "platform/base/glib_ptr.h"
#include "platform/shell/core.h"

namespace shell::detail {

namespace {

using JscPtr = velko::GObjectPtr<JSCValue>;

std::string bytes_of(JSCValue* value) {
  velko::GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
  if (!bytes) return {};
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return data ? std::string(data, size) : std::string();
}

// UTF-16 code units of valid UTF-8 text: one per scalar value, two for those above U+FFFF.
std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) units += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  return units;
}

// The string's length in UTF-16 code units, read without converting the text.
double string_units(JSCValue* value) {
  JscPtr len = velko::adopt_gobject(jsc_value_object_get_property(value, "length"));
  return len && jsc_value_is_number(len.get()) ? jsc_value_to_double(len.get()) : 0;
}

// The engine's UTF-8 conversion stops at an unpaired surrogate; a text shorter than the string
// was cut there, and the engine's own replacement gives the whole text.
std::string well_formed_text(JSCValue* value, double units) {
  std::string text = bytes_of(value);
  if (static_cast<double>(utf16_units(text)) == units) return text;
  JscPtr fixed =
      velko::adopt_gobject(jsc_value_object_invoke_method(value, "toWellFormed", G_TYPE_NONE));
  if (fixed && jsc_value_is_string(fixed.get())) return bytes_of(fixed.get());
  return text;
}

Json number_to_json(double d) {
  if (!std::isfinite(d)) return nullptr;
  if (d == std::floor(d)) {
    if (d >= 0 && d < 18446744073709551616.0) return static_cast<uint64_t>(d);
    if (d < 0 && d >= -9223372036854775808.0) return static_cast<int64_t>(d);
  }
  return d;
}

bool skip_in_object(JSCValue* v) { return jsc_value_is_undefined(v) || jsc_value_is_function(v); }

class Walk {
 public:
  explicit Walk(const JsonLimits& limits) : m_limits(limits) {}

  velko::Result<Json> run(JSCValue* v) {
    Json out;
    if (!take_values(1) || !convert(v, m_limits.max_depth, out)) return velko::err(m_reason);
    return out;
  }

 private:
  bool fail(const char* reason) {
    m_reason = reason;
    return false;
  }
  bool fits_values(double n) {
    return n >= 0 && n <= static_cast<double>(m_limits.max_values - m_values);
  }
  // Reserves n more values; the check comes before anything of them is read.
  bool take_values(double n) {
    if (!fits_values(n)) return fail("too many values");
    m_values += static_cast<std::size_t>(n);
    return true;
  }
  bool take_bytes(double n) {
    if (!(n >= 0) || n > static_cast<double>(m_limits.max_bytes - m_bytes)) {
      return fail("too large");
    }
    m_bytes += static_cast<std::size_t>(n);
    return true;
  }

  bool string(JSCValue* v, Json& out) {
    // A UTF-8 text has at least as many bytes as its string has code units: check before the
    // engine allocates the conversion.
    double units = string_units(v);
    if (!take_bytes(units)) return false;
    std::string text = well_formed_text(v, units);
    if (!take_bytes(static_cast<double>(text.size()) - units)) return false;
    out = std::move(text);
    return true;
  }

  bool array(JSCValue* v, int depth, Json& out) {
    JscPtr len = velko::adopt_gobject(jsc_value_object_get_property(v, "length"));
    double n = len && jsc_value_is_number(len.get()) ? jsc_value_to_double(len.get()) : 0;
    // Holes become null as in JSON.stringify, so the length itself is what is bounded.
    if (!take_values(n)) return false;
    out = Json::array();
    auto count = static_cast<guint>(n);
    for (guint i = 0; i < count; ++i) {
      JscPtr item = velko::adopt_gobject(jsc_value_object_get_property_at_index(v, i));
      Json j;
      if (item && !convert(item.get(), depth - 1, j)) return false;
      out.push_back(std::move(j));
    }
    return true;
  }

  bool object(JSCValue* v, int depth, Json& out) {
    out = Json::object();
    if (jsc_value_is_typed_array(v)) {
      // Check the length before the engine lists one name per element.
      if (!fits_values(static_cast<double>(jsc_value_typed_array_get_length(v)))) {
        return fail("too many values");
      }
    }
    velko::GStrvPtr names(jsc_value_object_enumerate_properties(v));
    if (!names) return true;
    std::size_t count = g_strv_length(names.get());
    if (!take_values(static_cast<double>(count))) return false;
    for (gchar** p = names.get(); *p; ++p) {
      JscPtr item = velko::adopt_gobject(jsc_value_object_get_property(v, *p));
      if (!item || skip_in_object(item.get())) continue;
      std::string_view key(*p);
      if (!take_bytes(static_cast<double>(key.size()))) return false;
      Json j;
      if (!convert(item.get(), depth - 1, j)) return false;
      out[std::string(key)] = std::move(j);
    }
    return true;
  }

  // The caller has already counted v itself.
  bool convert(JSCValue* v, int depth, Json& out) {
    if (depth < 0) return fail("nested too deeply");
    if (jsc_value_is_undefined(v) || jsc_value_is_null(v) || jsc_value_is_function(v)) {
      out = nullptr;
    } else if (jsc_value_is_boolean(v)) {
      out = static_cast<bool>(jsc_value_to_boolean(v));
    } else if (jsc_value_is_number(v)) {
      out = number_to_json(jsc_value_to_double(v));
    } else if (jsc_value_is_string(v)) {
      return string(v, out);
    } else if (jsc_value_is_array(v)) {
      return array(v, depth, out);
    } else if (jsc_value_is_object(v)) {
      return object(v, depth, out);
    } else {
      out = nullptr;
    }
    return true;
  }

  const JsonLimits& m_limits;
  std::size_t m_values = 0;
  std::size_t m_bytes = 0;
  std::string m_reason;
};

}  // namespace

std::string jsc_to_string(JSCValue* value) { return well_formed_text(value, string_units(value)); }

std::string jsc_to_utf8_unchecked(JSCValue* value) { return bytes_of(value); }

void LargeStrings::add(std::string key, JSCValue* value) {
  m_entries.push_back(Entry{std::move(key), velko::wrap_gobject(value), std::nullopt});
}

LargeStrings::Entry* LargeStrings::entry(std::string_view key) {
  for (auto& e : m_entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

const Json* LargeStrings::find(std::string_view key) {
  std::lock_guard lock(m_mutex);
  Entry* e = entry(key);
  if (!e) return nullptr;
  if (!e->text && e->value && is_main_thread()) e->text = Json(jsc_to_string(e->value.get()));
  return e->text ? &*e->text : nullptr;
}

std::optional<std::string_view> LargeStrings::engine_base64(std::string_view key,
                                                            std::shared_ptr<void>& holder) {
  std::lock_guard lock(m_mutex);
  if (!is_main_thread()) return std::nullopt;
  Entry* e = entry(key);
  if (!e || !e->value) return std::nullopt;
  JSCContext* ctx = jsc_value_get_context(e->value.get());
  // The engine skips whitespace and takes text without padding; only when the bytes have exactly
  // the length of unbroken, padded text are they what the caller's own decoder would give.
  static constexpr const char* DECODE = R"JS((s) => {
    if (s.length % 4 !== 0 || typeof Uint8Array.fromBase64 !== 'function') return null;
    let b;
    try { b = Uint8Array.fromBase64(s); } catch (e) { return null; }
    const pad = s.endsWith('==') ? 2 : s.endsWith('=') ? 1 : 0;
    return b.length === s.length / 4 * 3 - pad ? b : null;
  })JS";
  JscPtr fn = velko::adopt_gobject(jsc_context_evaluate(ctx, DECODE, -1));
  if (!fn || !jsc_value_is_function(fn.get())) {
    jsc_context_clear_exception(ctx);
    return std::nullopt;
  }
  JscPtr bytes = velko::adopt_gobject(
      jsc_value_function_call(fn.get(), JSC_TYPE_VALUE, e->value.get(), G_TYPE_NONE));
  jsc_context_clear_exception(ctx);
  if (!bytes || !jsc_value_is_typed_array(bytes.get())) return std::nullopt;
  gsize length = 0;
  auto* data = static_cast<const char*>(jsc_value_typed_array_get_data(bytes.get(), &length));
  if (!data && length != 0) return std::nullopt;
  holder = std::make_shared<JscPtr>(std::move(bytes));
  return std::string_view(data ? data : "", length);
}

void LargeStrings::detach(bool keep_text) {
  std::lock_guard lock(m_mutex);
  for (auto& e : m_entries) {
    if (keep_text && !e.text && e.value) e.text = Json(jsc_to_string(e.value.get()));
    e.value.reset();
  }
}

velko::Result<Json> jsc_to_json(JSCValue* value, const JsonLimits& limits) {
  if (!value) return Json();
  return Walk(limits).run(value);
}

}  // namespace shell::detail
