// The scheme-and-host URL patterns of the access rule.

#include <gtest/gtest.h>

#include "platform/url/url.h"

namespace {

struct MatchCase {
  const char* label;
  const char* pattern;
  const char* address;
  bool admitted;
};

const MatchCase MATCH_CASES[] = {
    {"subdomain two levels deep admitted", "https://*.velko.example",
     "https://a.b.velko.example/x?y#z", true},
    {"direct subdomain admitted", "https://*.velko.example",
     "https://panel.velko.example/app/palvero", true},
    {"bare domain refused", "https://*.velko.example", "https://velko.example/", false},
    {"other host refused", "https://*.velko.example", "https://other.example/", false},
    {"host that only ends in the same letters refused", "https://*.velko.example",
     "https://evilvelko.example/", false},
    {"trusted domain as a prefix of another host refused", "https://*.velko.example",
     "https://velko.example.other.example/", false},
    {"http scheme refused", "https://*.velko.example", "http://panel.velko.example/", false},
    {"wss scheme refused", "https://panel.velko.example", "wss://panel.velko.example/", false},
    {"non-default port refused", "https://panel.velko.example", "https://panel.velko.example:8443/",
     false},
    {"non-default port refused under a subdomain pattern", "https://*.velko.example",
     "https://a.velko.example:8443/", false},
    {"explicit :443 admitted", "https://panel.velko.example", "https://panel.velko.example:443/app",
     true},
    {"exact host admitted at any path and query", "https://panel.velko.example",
     "https://panel.velko.example/a/b?c=d#e", true},
    {"exact host refuses its subdomain", "https://panel.velko.example",
     "https://x.panel.velko.example/", false},
    {"upper-case host in the address admitted", "https://*.velko.example",
     "https://PANEL.Velko.EXAMPLE/", true},
    {"upper-case host in the pattern admitted", "https://Panel.VELKO.example",
     "https://panel.velko.example/", true},
    {"upper-case scheme in the pattern admitted", "HTTPS://panel.velko.example",
     "https://panel.velko.example/", true},
    {"user information in the address still matches the host", "https://panel.velko.example",
     "https://user:secret@panel.velko.example/", true},
    {"user information does not fake the host", "https://panel.velko.example",
     "https://panel.velko.example@other.example/", false},
    {"international subdomain compared in its ASCII form",
     "https://*.b\xC3\xBC"
     "cher.example",
     "https://shop.xn--bcher-kva.example/", true},
    {"pattern with an explicit port admits only that port", "https://panel.velko.example:8443",
     "https://panel.velko.example:8443/", true},
    {"pattern with an explicit port refuses the default one", "https://panel.velko.example:8443",
     "https://panel.velko.example/", false},
    {"pattern with its default port written out admits the default port",
     "https://panel.velko.example:443", "https://panel.velko.example/", true},
    {"pattern ending in a slash widens the path as well", "https://panel.velko.example/",
     "https://panel.velko.example/app", true},
};

TEST(UrlPattern, AdmitsExactlyTheAddressesOfItsSchemeHostAndPort) {
  for (const MatchCase& c : MATCH_CASES) {
    auto pattern = url::UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.label << ": " << c.pattern;
    auto address = url::Url::parse(c.address);
    ASSERT_TRUE(address.ok()) << c.label << ": " << c.address;
    EXPECT_EQ(pattern->matches(*address), c.admitted) << c.label;
  }
}

TEST(UrlPattern, KeepsTheTextItWasWrittenAs) {
  auto pattern = url::UrlPattern::parse("https://*.Velko.example");
  ASSERT_TRUE(pattern.ok());
  EXPECT_EQ(pattern->text(), "https://*.Velko.example");
}

TEST(UrlPattern, PatternOutsideTheSchemeAndHostFormIsAnError) {
  for (const char* bad : {
           "",
           "panel.velko.example",           // no scheme
           "https://",                      // no host
           "https://*.",                    // wildcard without a domain
           "https://*",                     // any host: not a form the access rule uses
           "https://pa*nel.velko.example",  // wildcard inside a label
           "https://panel.velko.example/app",
           "https://panel.velko.example?x",
           "https://user@panel.velko.example",
           "https://panel.velko.example:port",
           "https://panel.velko.example:",
           "https://panel.velko.example:99999",
           "https://exa mple",
           "1https://panel.velko.example",
       }) {
    EXPECT_FALSE(url::UrlPattern::parse(bad).ok()) << '"' << bad << '"';
  }
}

}  // namespace
