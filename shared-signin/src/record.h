// The shared sign-in record: its validity rules, the JSON text stored as the keyring secret and
// the JSON forms accepted when it is read back, plus the wall-clock stamp it carries. Pure
// functions without shared state; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace signin {

// The four fields as read from a JSON text, before the validity rules are applied.
struct RecordFields {
  std::uint8_t v = 0;
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;

  bool operator==(const RecordFields&) const = default;
};

// Which panel user is signed in and the panel's refresh token for that user. A SharedRecord in
// memory always passes the validity rules: it comes from create() or from a validated read.
class SharedRecord {
 public:
  // The record's `new`: applies the validity rules to both texts and stamps the record with
  // now_ms(). Gives nothing, without a reason, when either text breaks a rule.
  static std::optional<SharedRecord> create(std::string_view user_id,
                                            std::string_view refresh_token);
  // Keeps the fields only when `v` is 1 and both texts pass the rules.
  static std::optional<SharedRecord> from_fields(RecordFields fields);

  // Compact JSON with the keys "v", "user_id", "refresh_token", "updated_at" in that order;
  // the empty text if serialising fails.
  std::string to_json() const;

  std::uint8_t v() const { return m_fields.v; }
  const std::string& user_id() const { return m_fields.user_id; }
  const std::string& refresh_token() const { return m_fields.refresh_token; }
  std::int64_t updated_at() const { return m_fields.updated_at; }
  const RecordFields& fields() const { return m_fields; }

 private:
  explicit SharedRecord(RecordFields fields) : m_fields(std::move(fields)) {}
  RecordFields m_fields;
};

// 1 to 64 bytes of ASCII letters, digits, "_" and "-".
bool valid_user_id(std::string_view text);
// 16 to 4096 bytes, none of them outside the refresh-token set.
bool valid_refresh_token(std::string_view text);
// Whether the text holds a byte other than ASCII letters, digits and "+-./=_~".
bool has_invalid_token_char(std::string_view text);

// Reads a stored text by the accepted forms: an object holding each of the four keys exactly
// once (other keys skipped), or an array of exactly four values in field order, with only JSON
// white space around it. Gives nothing when the text is unreadable; applies no validity rule.
std::optional<RecordFields> read_record_fields(std::string_view text);
// read_record_fields followed by the validity rules.
std::optional<SharedRecord> read_shared_record(std::string_view text);

// Wall clock in milliseconds since the Unix epoch; 0 before the epoch.
std::int64_t now_ms();

}  // namespace signin
