// The shared record's rules, its written text and the JSON forms accepted when reading it back.
#include "shared-signin/src/record.h"

#include <gtest/gtest.h>

#include <chrono>

namespace signin {
namespace {

const std::string TOKEN16 = "abcdefghijklmnop";

TEST(SharedRecordRules, UserIdsFollowLengthAndCharacterRules) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"u", true},
      {std::string(64, 'a'), true},
      {"Az09_-", true},
      {std::string(65, 'a'), false},
      {"", false},
      {"a.b", false},
      {"a b", false},
      {"caf\xC3\xA9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_user_id(c.text), c.valid) << "user id '" << c.text << "'";
    EXPECT_EQ(SharedRecord::create(c.text, TOKEN16).has_value(), c.valid) << c.text;
  }
}

TEST(SharedRecordRules, RefreshTokensFollowLengthAndCharacterRules) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {TOKEN16, true},
      {std::string(4096, 'x'), true},
      {"+-./=_~AZaz09+-./", true},
      {std::string(15, 'x'), false},
      {std::string(4097, 'x'), false},
      {"abcdefghijklmno p", false},
      {"abcdefghijklmno%", false},
      {"abcdefghijklmno\x80", false},
      {"abcdefghijklmno\xFF", false},
      {"abcdefghijklmnop\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_refresh_token(c.text), c.valid) << "token '" << c.text << "'";
    EXPECT_EQ(SharedRecord::create("user", c.text).has_value(), c.valid) << c.text;
  }
  EXPECT_FALSE(has_invalid_token_char(""));
  EXPECT_FALSE(has_invalid_token_char("short+/="));
  EXPECT_TRUE(has_invalid_token_char("a,b"));
}

TEST(SharedRecordRules, CreateStampsVersionOneAndTheCurrentTime) {
  std::int64_t before = now_ms();
  auto record = SharedRecord::create("user-1", TOKEN16);
  std::int64_t after = now_ms();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->v(), 1);
  EXPECT_EQ(record->user_id(), "user-1");
  EXPECT_EQ(record->refresh_token(), TOKEN16);
  EXPECT_GE(record->updated_at(), before);
  EXPECT_LE(record->updated_at(), after);
}

TEST(SharedRecordRules, NowMsIsTheWallClockInMilliseconds) {
  auto system = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  EXPECT_NEAR(static_cast<double>(now_ms()), static_cast<double>(system), 60'000.0);
}

TEST(SharedRecordJson, WrittenTextHasTheFieldsInOrderWithoutWhiteSpace) {
  auto record = SharedRecord::create("u_1", "tok+/=~.-_TOKEN123");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->to_json(), R"({"v":1,"user_id":"u_1","refresh_token":"tok+/=~.-_TOKEN123",)"
                               R"("updated_at":)" +
                                   std::to_string(record->updated_at()) + "}");
}

TEST(SharedRecordJson, WrittenTextReadsBackAsTheSameRecord) {
  auto record = SharedRecord::create(std::string(64, 'Z'), std::string(4096, '~'));
  ASSERT_TRUE(record);
  auto back = read_shared_record(record->to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->fields(), record->fields());
}

struct FormCase {
  const char* name;
  std::string text;
  // nullopt: unreadable
  std::optional<RecordFields> fields;
};

RecordFields fields(std::uint8_t v, std::string user, std::string token, std::int64_t at) {
  return RecordFields{v, std::move(user), std::move(token), at};
}

const std::string T = "abcdefghijklmnop";
const std::string OBJ = R"({"v":1,"user_id":"u","refresh_token":")" + T + R"(","updated_at":5})";

std::vector<FormCase> form_cases() {
  auto ok = fields(1, "u", T, 5);
  return {
      {"compact object", OBJ, ok},
      {"keys in another order",
       R"({"updated_at":5,"refresh_token":")" + T + R"(","user_id":"u","v":1})", ok},
      {"extra keys with any value are skipped",
       R"({"x":{"v":9,"user_id":[1,2]},"v":1,"y":[{"a":null}],"user_id":"u","refresh_token":")" +
           T + R"(","z":1.5,"updated_at":5,"x":true})",
       ok},
      {"array in field order", R"([1,"u",")" + T + R"(",5])", ok},
      {"white space around the value", " \t\r\n" + OBJ + "\n  \t\r", ok},
      {"white space inside",
       R"({ "v" : 1 , "user_id" : "u" , "refresh_token" : ")" + T + R"(" , "updated_at" : 5 })",
       ok},
      {"escapes are decoded",
       R"({"\u0076":1,"user_id":"\u0075","refresh_token":")" + T + R"(","updated_at":5})", ok},
      {"v zero is readable", R"([0,"u",")" + T + R"(",5])", fields(0, "u", T, 5)},
      {"v 255 is readable", R"([255,"u",")" + T + R"(",5])", fields(255, "u", T, 5)},
      {"negative updated_at", R"([1,"u",")" + T + R"(",-9223372036854775808])",
       fields(1, "u", T, INT64_MIN)},
      {"largest updated_at", R"([1,"u",")" + T + R"(",9223372036854775807])",
       fields(1, "u", T, INT64_MAX)},
      {"updated_at beyond 64 bits", R"([1,"u",")" + T + R"(",9223372036854775808])", {}},
      {"v 256", R"([256,"u",")" + T + R"(",5])", {}},
      {"v negative", R"([-1,"u",")" + T + R"(",5])", {}},
      {"v as a string", R"(["1","u",")" + T + R"(",5])", {}},
      {"v as a fraction", R"([1.0,"u",")" + T + R"(",5])", {}},
      {"v with an exponent", R"([1e0,"u",")" + T + R"(",5])", {}},
      {"updated_at as a fraction", R"([1,"u",")" + T + R"(",5.5])", {}},
      {"user_id as a number", R"([1,7,")" + T + R"(",5])", {}},
      {"refresh_token null", R"([1,"u",null,5])", {}},
      {"a field as an object",
       R"({"v":1,"user_id":{},"refresh_token":")" + T + R"(","updated_at":5})",
       {}},
      {"missing updated_at", R"({"v":1,"user_id":"u","refresh_token":")" + T + R"("})", {}},
      {"user_id twice",
       R"({"v":1,"user_id":"u","user_id":"u","refresh_token":")" + T + R"(","updated_at":5})",
       {}},
      {"a field only inside a nested object",
       R"({"x":{"v":1},"user_id":"u","refresh_token":")" + T + R"(","updated_at":5})",
       {}},
      {"array of three", R"([1,"u",")" + T + R"("])", {}},
      {"array of five", R"([1,"u",")" + T + R"(",5,6])", {}},
      {"array in another order", R"(["u",1,")" + T + R"(",5])", {}},
      {"trailing character", OBJ + "x", {}},
      {"trailing second value", OBJ + " {}", {}},
      {"trailing NUL", OBJ + std::string(1, '\0'), {}},
      {"leading byte-order mark", "\xEF\xBB\xBF" + OBJ, {}},
      {"form feed is no JSON white space", "\f" + OBJ, {}},
      {"a bare string", R"("u")", {}},
      {"a number", "1", {}},
      {"empty text", "", {}},
      {"empty object", "{}", {}},
      {"cut short", OBJ.substr(0, OBJ.size() - 1), {}},
      {"invalid UTF-8 in a string", R"([1,"u\xFF",")" + T + R"(",5])", {}},
  };
}

TEST(SharedRecordJson, AcceptedFormsTable) {
  for (const auto& c : form_cases()) {
    auto got = read_record_fields(c.text);
    ASSERT_EQ(got.has_value(), c.fields.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.fields) << c.name;
    }
  }
}

TEST(SharedRecordJson, ReadableTextsThatBreakARuleGiveNoRecord) {
  const std::string cases[] = {
      R"([2,"u",")" + T + R"(",5])",
      R"([0,"u",")" + T + R"(",5])",
      R"([1,"",")" + T + R"(",5])",
      R"([1,"a.b",")" + T + R"(",5])",
      R"([1,"\u0061\u002e",")" + T + R"(",5])",
      R"([1,"u","short",5])",
      R"([1,"u","abcdefghijklmno\u0020",5])",
  };
  for (const auto& text : cases) {
    EXPECT_TRUE(read_record_fields(text)) << text;
    EXPECT_FALSE(read_shared_record(text)) << text;
  }
  EXPECT_TRUE(read_shared_record(OBJ));
}

}  // namespace
}  // namespace signin
