// Fuzzes the reader of the stored shared record: it must never crash, whatever it reads must
// agree with a plain JSON parse of the same text, and a valid record must read back unchanged
// from its own written text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "shared-signin/src/record.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// The values the reader took must be those of the document (which keeps the last of repeated
// keys; the reader rejects repeats of the four, so both see the same values).
void agrees_with_document(std::string_view text, const signin::RecordFields& f) {
  nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  check(!j.is_discarded());
  if (j.is_array()) {
    check(j.size() == 4);
    check(j[0] == f.v && j[1] == f.user_id && j[2] == f.refresh_token && j[3] == f.updated_at);
  } else {
    check(j.is_object());
    check(j["v"] == f.v && j["user_id"] == f.user_id && j["refresh_token"] == f.refresh_token &&
          j["updated_at"] == f.updated_at);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto fields = signin::read_record_fields(text);
  if (!fields) return 0;
  agrees_with_document(text, *fields);

  std::string padded = " \t\n" + std::string(text) + "\r\n ";
  auto again = signin::read_record_fields(padded);
  check(again && *again == *fields);

  if (auto record = signin::SharedRecord::from_fields(*fields)) {
    auto back = signin::read_record_fields(record->to_json());
    check(back && *back == *fields);
  }
  return 0;
}
