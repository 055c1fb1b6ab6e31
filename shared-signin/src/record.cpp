#include "shared-signin/src/record.h"

#include <time.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

namespace signin {

namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_token_char(unsigned char c) {
  switch (c) {
    case '+':
    case '-':
    case '.':
    case '/':
    case '=':
    case '_':
    case '~':
      return true;
    default:
      return is_ascii_alnum(c);
  }
}

// Field slots in declared order; the array form uses the same numbering.
enum Slot : int { V = 0, USER_ID = 1, REFRESH_TOKEN = 2, UPDATED_AT = 3, NONE = -1 };

int slot_of_key(const std::string& key) {
  if (key == "v") return V;
  if (key == "user_id") return USER_ID;
  if (key == "refresh_token") return REFRESH_TOKEN;
  if (key == "updated_at") return UPDATED_AT;
  return NONE;
}

// A SAX reader instead of a parsed document: the document would silently keep the last of two
// equal keys, while a repeated field must make the text unreadable.
class RecordSax {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return scalar_event(Kind::Other); }
  bool boolean(bool) { return scalar_event(Kind::Other); }
  bool number_integer(number_integer_t value) {
    m_int = value;
    return scalar_event(Kind::Signed);
  }
  bool number_unsigned(number_unsigned_t value) {
    m_uint = value;
    return scalar_event(Kind::Unsigned);
  }
  bool number_float(number_float_t, const string_t&) { return scalar_event(Kind::Other); }
  bool string(string_t& value) {
    m_string = &value;
    return scalar_event(Kind::String);
  }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return start_container(Shape::Object); }
  bool start_array(std::size_t) { return start_container(Shape::Array); }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }

  bool key(string_t& key) {
    if (m_depth == 1) m_slot = slot_of_key(key);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  bool complete() const { return m_complete; }
  RecordFields take() { return std::move(m_fields); }

 private:
  enum class Shape { None, Object, Array };
  enum class Kind { Signed, Unsigned, String, Container, Other };

  // Picks the slot the value at depth 1 belongs to; NONE for a skipped key.
  bool next_slot(int& slot) {
    if (m_shape == Shape::Object) {
      slot = m_slot;
      m_slot = NONE;
    } else {
      if (m_index >= 4) return false;
      slot = m_index++;
    }
    if (slot == NONE) return true;
    if (m_seen[slot]) return false;
    m_seen[slot] = true;
    return true;
  }

  bool scalar_event(Kind kind) {
    if (m_depth == 0) return false;  // the text must be an object or an array
    if (m_depth > 1) return true;    // inside a skipped value
    int slot;
    if (!next_slot(slot)) return false;
    return take_value(slot, kind);
  }

  bool take_value(int slot, Kind kind) {
    switch (slot) {
      case NONE:
        return true;
      case V:
        if (kind == Kind::Unsigned && m_uint <= 255) {
          m_fields.v = static_cast<std::uint8_t>(m_uint);
          return true;
        }
        // "-0" arrives as a signed zero.
        if (kind == Kind::Signed && m_int == 0) {
          m_fields.v = 0;
          return true;
        }
        return false;
      case USER_ID:
      case REFRESH_TOKEN:
        if (kind != Kind::String) return false;
        (slot == USER_ID ? m_fields.user_id : m_fields.refresh_token) = std::move(*m_string);
        return true;
      case UPDATED_AT:
        if (kind == Kind::Signed) {
          m_fields.updated_at = m_int;
          return true;
        }
        if (kind == Kind::Unsigned &&
            m_uint <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
          m_fields.updated_at = static_cast<std::int64_t>(m_uint);
          return true;
        }
        return false;
      default:
        return false;
    }
  }

  bool start_container(Shape shape) {
    if (m_depth == 0) {
      m_shape = shape;
    } else if (m_depth == 1) {
      int slot;
      if (!next_slot(slot)) return false;
      if (!take_value(slot, Kind::Container)) return false;
    }
    ++m_depth;
    return true;
  }

  bool end_container() {
    --m_depth;
    if (m_depth == 0) {
      for (bool seen : m_seen) {
        if (!seen) return false;
      }
      m_complete = true;
    }
    return true;
  }

  int m_depth = 0;
  Shape m_shape = Shape::None;
  int m_slot = NONE;
  int m_index = 0;
  std::array<bool, 4> m_seen{};
  bool m_complete = false;
  number_integer_t m_int = 0;
  number_unsigned_t m_uint = 0;
  string_t* m_string = nullptr;
  RecordFields m_fields;
};

}  // namespace

bool has_invalid_token_char(std::string_view text) {
  for (unsigned char c : text) {
    if (!is_token_char(c)) return true;
  }
  return false;
}

bool valid_user_id(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (unsigned char c : text) {
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool valid_refresh_token(std::string_view text) {
  return text.size() >= 16 && text.size() <= 4096 && !has_invalid_token_char(text);
}

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id,
                                                 std::string_view refresh_token) {
  if (!valid_user_id(user_id) || !valid_refresh_token(refresh_token)) return std::nullopt;
  RecordFields fields;
  fields.v = 1;
  fields.user_id = std::string(user_id);
  fields.refresh_token = std::string(refresh_token);
  fields.updated_at = now_ms();
  return SharedRecord(std::move(fields));
}

std::optional<SharedRecord> SharedRecord::from_fields(RecordFields fields) {
  if (fields.v != 1 || !valid_user_id(fields.user_id) ||
      !valid_refresh_token(fields.refresh_token)) {
    return std::nullopt;
  }
  return SharedRecord(std::move(fields));
}

std::string SharedRecord::to_json() const {
  try {
    nlohmann::ordered_json j;
    j["v"] = m_fields.v;
    j["user_id"] = m_fields.user_id;
    j["refresh_token"] = m_fields.refresh_token;
    j["updated_at"] = m_fields.updated_at;
    return j.dump();
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<RecordFields> read_record_fields(std::string_view text) {
  // The JSON library skips a leading byte-order mark and stops at a NUL byte as if the text
  // ended there; neither is JSON, and a raw NUL cannot stand inside a JSON string either.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  RecordSax sax;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax,
                                   nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || !sax.complete()) return std::nullopt;
  return sax.take();
}

std::optional<SharedRecord> read_shared_record(std::string_view text) {
  auto fields = read_record_fields(text);
  if (!fields) return std::nullopt;
  return SharedRecord::from_fields(std::move(*fields));
}

std::int64_t now_ms() {
  struct timespec ts {};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace signin
