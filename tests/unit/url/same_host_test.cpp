// Whether an address is https on the panel's host.
#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpsOnHost, OnlyHttpsOnTheSameHostCountsWhateverThePathOrPort) {
  auto panel = url::Url::parse("https://panel.velko.example/app/palvero?standalone=1");
  ASSERT_TRUE(panel.ok());
  struct Case {
    const char* address;
    bool same;
  };
  const Case cases[] = {
      {"https://panel.velko.example/", true},
      {"https://PANEL.velko.example/other?x#y", true},  // hosts compare as parsed
      {"https://panel.velko.example:8443/", true},      // ports are not compared
      {"https://user:pw@panel.velko.example/", true},
      {"https://panel.velko.example./", false},  // a trailing dot is another host
      {"http://panel.velko.example/", false},
      {"wss://panel.velko.example/", false},
      {"https://www.velko.example/", false},
      {"https://sub.panel.velko.example/", false},
      {"https://panel.velko.example.evil.test/", false},
      {"https://evil.test/panel.velko.example", false},
      {"https://evil.test\\@panel.velko.example/", false},
      {"https://panel.velko.example\\@evil.test/", true},  // "\\" ends the host
      {"file:///panel.velko.example", false},
      {"velko-shell://panel.velko.example/", false},
  };
  for (const Case& c : cases) {
    auto address = url::Url::parse(c.address);
    ASSERT_TRUE(address.ok()) << c.address;
    EXPECT_EQ(url::is_https_on_host(*address, *panel), c.same) << c.address;
  }
  // A reference without a host has no address on its host.
  auto hostless = url::Url::parse("mailto:panel.velko.example");
  ASSERT_TRUE(hostless.ok());
  EXPECT_FALSE(url::is_https_on_host(*panel, *hostless));
}

}  // namespace
