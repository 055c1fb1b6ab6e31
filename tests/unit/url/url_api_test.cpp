// The parsed URL's accessors: what the rest of the program reads from a URL besides its href.

#include <gtest/gtest.h>

#include "platform/url/url.h"

namespace {

url::Url parse(std::string_view text, const url::Url* base = nullptr) {
  auto u = url::Url::parse(text, base);
  EXPECT_TRUE(u.ok()) << text << ": " << (u.ok() ? "" : u.error());
  return u.ok() ? *u : url::Url();
}

TEST(UrlAccessors, PanelAddressSplitsIntoItsComponents) {
  const url::Url u = parse("https://panel.velko.example/app/palvero?standalone=1&sv=1.0.0.9");
  EXPECT_EQ(u.scheme(), "https");
  EXPECT_EQ(u.host(), "panel.velko.example");
  EXPECT_EQ(u.port(), std::nullopt);
  EXPECT_EQ(u.path(), "/app/palvero");
  EXPECT_EQ(u.query(), "standalone=1&sv=1.0.0.9");
  EXPECT_EQ(u.fragment(), std::nullopt);
  EXPECT_EQ(u.origin(), "https://panel.velko.example");
  EXPECT_TRUE(u.is_special());
  EXPECT_FALSE(u.has_opaque_path());
}

TEST(UrlAccessors, TypedAddressIsNormalisedButKeepsItsMeaning) {
  // Spaces around, capitals in scheme and host, an explicit port: what a command line may hold.
  const url::Url u = parse("  HTTPS://Panel.VELKO.example:8443/App?Q#F \n");
  EXPECT_EQ(u.href(), "https://panel.velko.example:8443/App?Q#F");
  EXPECT_EQ(u.scheme(), "https");
  EXPECT_EQ(u.host(), "panel.velko.example");
  EXPECT_EQ(u.port(), 8443);
  EXPECT_EQ(u.host_and_port(), "panel.velko.example:8443");
  EXPECT_EQ(u.port_text(), "8443");
  EXPECT_EQ(u.fragment(), "F");
}

TEST(UrlAccessors, DefaultPortIsDroppedAndReportedAsNone) {
  const url::Url u = parse("https://panel.velko.example:443/");
  EXPECT_EQ(u.port(), std::nullopt);
  EXPECT_EQ(u.port_text(), "");
  EXPECT_EQ(u.href(), "https://panel.velko.example/");
  EXPECT_EQ(url::Url::default_port("wss"), 443);
  EXPECT_EQ(url::Url::default_port("file"), std::nullopt);
  EXPECT_EQ(url::Url::default_port("gopher"), std::nullopt);
}

TEST(UrlAccessors, HostIsAbsentEmptyOrPresent) {
  EXPECT_EQ(parse("mailto:someone@velko.example").host(), std::nullopt);
  EXPECT_EQ(parse("web+demo:/a/b").host(), std::nullopt);
  EXPECT_EQ(parse("file:///etc/hosts").host(), "");
  EXPECT_EQ(parse("file://localhost/etc/hosts").host(), "");
  EXPECT_EQ(parse("web+demo:///a").host(), "");
  EXPECT_EQ(parse("web+demo://h/a").host(), "h");
  EXPECT_EQ(parse("http://[0:0::1]/").host(), "[::1]");
  EXPECT_EQ(parse("http://0x7f.1/").host(), "127.0.0.1");
  EXPECT_EQ(parse("http://B\xC3\xBC"
                  "cher.example/")
                .host(),
            "xn--bcher-kva.example");
  // hostname() and host_and_port() give "" for both absent and empty hosts.
  EXPECT_EQ(parse("mailto:x").hostname(), "");
}

TEST(UrlAccessors, QueryAndFragmentAreAbsentOrEmptyOrText) {
  const url::Url none = parse("https://h/p");
  EXPECT_EQ(none.query(), std::nullopt);
  EXPECT_EQ(none.fragment(), std::nullopt);
  const url::Url empty = parse("https://h/p?#");
  ASSERT_TRUE(empty.query().has_value());
  EXPECT_EQ(*empty.query(), "");
  ASSERT_TRUE(empty.fragment().has_value());
  EXPECT_EQ(*empty.fragment(), "");
  // The API getters cannot tell the two apart; the href can.
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.hash(), "");
  EXPECT_EQ(empty.href(), "https://h/p?#");
  const url::Url text = parse("https://h/p?a=1#top");
  EXPECT_EQ(text.query(), "a=1");
  EXPECT_EQ(text.search(), "?a=1");
  EXPECT_EQ(text.hash(), "#top");
}

TEST(UrlAccessors, UserInformationIsReadBack) {
  const url::Url u = parse("https://us%20er:p@ss@panel.velko.example/");
  EXPECT_EQ(u.username(), "us%20er");
  EXPECT_EQ(u.password(), "p%40ss");
  EXPECT_EQ(u.host(), "panel.velko.example");
  const url::Url none = parse("https://panel.velko.example/");
  EXPECT_EQ(none.username(), "");
  EXPECT_EQ(none.password(), "");
}

TEST(UrlAccessors, OpaquePathIsKeptAsOneText) {
  const url::Url u = parse("mailto:Someone@Velko.example?subject=hi");
  EXPECT_TRUE(u.has_opaque_path());
  EXPECT_EQ(u.path(), "Someone@Velko.example");
  EXPECT_EQ(u.query(), "subject=hi");
  EXPECT_EQ(u.origin(), "null");
  EXPECT_FALSE(u.is_special());
}

TEST(UrlAccessors, RelativeReferenceResolvesAgainstItsBase) {
  const url::Url base = parse("https://panel.velko.example/app/palvero?standalone=1#x");
  EXPECT_EQ(parse("../store/list?q=2", &base).href(), "https://panel.velko.example/store/list?q=2");
  EXPECT_EQ(parse("?sv=2", &base).href(), "https://panel.velko.example/app/palvero?sv=2");
  EXPECT_EQ(parse("#top", &base).href(),
            "https://panel.velko.example/app/palvero?standalone=1#top");
  EXPECT_EQ(parse("//www.velko.example/", &base).href(), "https://www.velko.example/");
  EXPECT_EQ(parse("", &base).href(), "https://panel.velko.example/app/palvero?standalone=1");
  const url::Url other = parse("wss://h/sock", &base);
  EXPECT_EQ(other.href(), "wss://h/sock");
  // The resolved URL owns its text: it outlives the base.
  url::Url copy;
  {
    const url::Url temporary_base = parse("https://a.example/x/y");
    copy = parse("z", &temporary_base);
  }
  EXPECT_EQ(copy.href(), "https://a.example/x/z");
  EXPECT_EQ(copy.path(), "/x/z");
}

TEST(UrlAccessors, UnparsableTextFailsWithAReason) {
  for (std::string_view bad : {"", "panel.velko.example", "https://", "https://exa mple/",
                               "https://h:99999/", "https://[::1/", "http://1.2.3.256/"}) {
    auto u = url::Url::parse(bad);
    ASSERT_FALSE(u.ok()) << bad;
    EXPECT_FALSE(u.error().empty()) << bad;
  }
  const url::Url opaque = parse("mailto:x");
  EXPECT_FALSE(url::Url::parse("y", &opaque).ok());
}

TEST(UrlAccessors, UrlsCompareByTheirSerialisation) {
  EXPECT_EQ(parse("HTTPS://A.example:443/./b/../c"), parse("https://a.example/c"));
  EXPECT_FALSE(parse("https://a.example/c") == parse("https://a.example/c?"));
}

}  // namespace
