// Percent-encoding, the hand-off's next path and the hand-off address.
#include "shared-signin/src/url.h"

#include <gtest/gtest.h>

#include "shared-signin/src/settings.h"

namespace signin {
namespace {

TEST(PercentEncode, KeepsUnreservedBytesAndEncodesEveryOtherByte) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a b", "a%20b"},
      {"\xC3\xA9", "%C3%A9"},
      {"A-z_0.9~", "A-z_0.9~"},
      {"", ""},
      {"/?#&=+%", "%2F%3F%23%26%3D%2B%25"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(NormalizePath, GivesThePathAndQueryWithExactlyOneLeadingSlash) {
  const std::string origin(PANEL_ORIGIN);
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {origin + "/app/palvero?standalone=1&sv=1.0.0.9", "/app/palvero?standalone=1&sv=1.0.0.9"},
      {origin, "/"},
      {origin + "?x=1", "/?x=1"},
      {origin + "#frag", "/#frag"},
      {origin + "//a//b", "/a//b"},
      {origin + "////", "/"},
      {"app/x", "/x"},
      {"x", "/"},
      {"", "/"},
      {"  \t" + origin + "/p \xE2\x80\x83", "/p"},
      {"/already", "/already"},
      {"?q", "/?q"},
      {"ftp://host/a://b", "/a://b"},
      {"weird:///x", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
}

TEST(HandoffNext, KeepsEveryPathOnThePanelAndFallsBackToTheRootForAnyOther) {
  const std::string origin(PANEL_ORIGIN);
  struct Case {
    std::string start, next;
  };
  const Case cases[] = {
      {origin + "/app/palvero?standalone=1&sv=1.0.0.9", "/app/palvero?standalone=1&sv=1.0.0.9"},
      {origin + "/a\\b", "/a\\b"},  // a backslash inside the path stays on the panel
      {origin + "/%5Cevil.test/x", "/%5Cevil.test/x"},  // an encoded one is a path character
      {origin + "//a//b", "/a//b"},
      {origin + "/\\evil.test/x", "/"},  // read as "//evil.test/x": another host
      {origin + "/\\\\evil.test/x", "/"},
      {origin + "/\t/evil.test/x", "/"},  // the parser drops tabs and line feeds
      {origin + "/\n/evil.test/x", "/"},
      {origin + "/\\" + origin.substr(8) + ":8443/x", "/"},  // another port: another origin
      {origin, "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(handoff_next(c.start), c.next) << c.start;
}

TEST(SessionUrl, JoinsTheOriginTicketAndEncodedNext) {
  const std::string origin(PANEL_ORIGIN);
  std::string next = normalize_path(origin + "/app/palvero?standalone=1&sv=1.0.0.9");
  EXPECT_EQ(session_url("tk t", next),
            origin +
                "/api/sso/session?ticket=tk%20t&next=%2Fapp%2Fpalvero%3Fstandalone%3D1%26sv%3D"
                "1.0.0.9");
}

}  // namespace
}  // namespace signin
