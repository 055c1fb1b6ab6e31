#include <gtest/gtest.h>

#include "platform/base/text.h"

namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(velko::trim("  a b \t\n"), "a b");
  EXPECT_EQ(velko::trim("\xC2\xA0x\xE3\x80\x80"), "x");      // no-break space, ideographic space
  EXPECT_EQ(velko::trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_EQ(velko::trim(" \xff "), "\xff");
  EXPECT_EQ(velko::trim("   "), "");
}

TEST(Text, Utf8Helpers) {
  EXPECT_EQ(velko::utf8_length("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(velko::utf8_prefix("a\xC3\xA9\xF0\x9F\x98\x80", 2), "a\xC3\xA9");
  EXPECT_EQ(velko::lossy_utf8("a\xff"), "a\xEF\xBF\xBD");
  EXPECT_TRUE(velko::ends_with_ascii_ci("x.AppImage", ".appimage"));
  EXPECT_FALSE(velko::ends_with_ascii_ci("appimage", ".appimage"));
}

}  // namespace
