#include "platform/shell/jsc_json.h"

#include <jsc/jsc.h>

#include <cmath>
#include <limits>
#include <memory>

namespace shell::detail {

namespace {
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using JscPtr = std::unique_ptr<JSCValue, GObjectUnref>;
}  // namespace

std::string jsc_to_string(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return {};
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

namespace {

Json number_to_json(double d) {
  if (!std::isfinite(d)) return nullptr;
  if (d == std::floor(d)) {
    if (d >= 0 && d < 18446744073709551616.0) return static_cast<uint64_t>(d);
    if (d < 0 && d >= -9223372036854775808.0) return static_cast<int64_t>(d);
  }
  return d;
}

bool skip_in_object(JSCValue* v) { return jsc_value_is_undefined(v) || jsc_value_is_function(v); }

std::optional<Json> convert(JSCValue* v, int depth) {
  if (depth < 0) return std::nullopt;
  if (jsc_value_is_undefined(v) || jsc_value_is_null(v) || jsc_value_is_function(v)) return Json();
  if (jsc_value_is_boolean(v)) return Json(static_cast<bool>(jsc_value_to_boolean(v)));
  if (jsc_value_is_number(v)) return number_to_json(jsc_value_to_double(v));
  if (jsc_value_is_string(v)) return Json(jsc_to_string(v));
  if (jsc_value_is_array(v)) {
    JscPtr len(jsc_value_object_get_property(v, "length"));
    double n = len ? jsc_value_to_double(len.get()) : 0;
    Json arr = Json::array();
    for (guint i = 0; i < static_cast<guint>(n); ++i) {
      JscPtr item(jsc_value_object_get_property_at_index(v, i));
      auto j = convert(item.get(), depth - 1);
      if (!j) return std::nullopt;
      arr.push_back(std::move(*j));
    }
    return arr;
  }
  if (jsc_value_is_object(v)) {
    Json obj = Json::object();
    gchar** names = jsc_value_object_enumerate_properties(v);
    if (!names) return obj;
    for (gchar** p = names; *p; ++p) {
      JscPtr item(jsc_value_object_get_property(v, *p));
      if (!item || skip_in_object(item.get())) continue;
      auto j = convert(item.get(), depth - 1);
      if (!j) {
        g_strfreev(names);
        return std::nullopt;
      }
      obj[*p] = std::move(*j);
    }
    g_strfreev(names);
    return obj;
  }
  return Json();
}

}  // namespace

std::optional<Json> jsc_to_json(JSCValue* value, int depth_limit) {
  if (!value) return Json();
  return convert(value, depth_limit);
}

}  // namespace shell::detail
