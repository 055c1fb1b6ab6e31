// The common reading of a panel reply, and which texts can stand in a header value.
#include <gtest/gtest.h>

#include "shared-signin/src/net.h"

namespace signin {
namespace {

TEST(ReadJsonResponse, StatusDecidesBeforeTheBody) {
  struct Case {
    long status;
    std::string body;
    bool complete;
    std::optional<NetError> error;  // nullopt: a JSON value
  };
  const Case cases[] = {
      {401, "not json", true, NetError::Unauthorized},
      {403, R"({"token":"t"})", true, NetError::Unauthorized},
      {401, "", false, NetError::Unauthorized},
      {404, "{}", true, NetError::Unavailable},
      {500, "{}", true, NetError::Unavailable},
      {503, "", false, NetError::Unavailable},
      {302, "{}", true, NetError::Unavailable},
      {199, "{}", true, NetError::Unavailable},
      {300, "{}", true, NetError::Unavailable},
      {200, "", true, NetError::BadReply},
      {200, "<html>", true, NetError::BadReply},
      {200, "{} x", true, NetError::BadReply},
      {200, R"({"token":")", false, NetError::BadReply},
      {200, "{}", false, NetError::BadReply},
      {200, "\xEF\xBB\xBF{}", true, NetError::BadReply},
      {200, std::string("{}\0garbage", 10), true, NetError::BadReply},
      {200, "{}", true, std::nullopt},
      {204, "[1,2]", true, std::nullopt},
      {299, " \"text\" ", true, std::nullopt},
      {200, "null", true, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_json_response(HttpReply{c.status, c.body, c.complete});
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.status << " " << c.body;
      EXPECT_EQ(got.error(), *c.error) << c.status << " " << c.body;
    } else {
      EXPECT_TRUE(got.ok()) << c.status << " " << c.body;
    }
  }
}

TEST(HeaderValues, RejectControlBytesOtherThanTab) {
  EXPECT_TRUE(valid_header_value("Bearer abc.DEF-_~+/="));
  EXPECT_TRUE(valid_header_value("Bearer  spaced\ttab "));
  EXPECT_TRUE(valid_header_value("Bearer \xC3\xA9"));
  EXPECT_FALSE(valid_header_value("Bearer a\r\nX-Evil: 1"));
  EXPECT_FALSE(valid_header_value("Bearer a\n"));
  EXPECT_FALSE(valid_header_value(std::string("Bearer a\0b", 10)));
  EXPECT_FALSE(valid_header_value("Bearer \x7F"));
}

}  // namespace
}  // namespace signin
