// Checks the embedded page script text against the sections generated for this build.
#include "scripts/desktop_bridge_script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_section(const std::string& name) {
  std::ifstream in(std::string(VELKO_SCRIPT_DIR) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(DesktopBridgeScript, IsTheThreeSectionsInOrderEachEndingWithALineFeed) {
  std::string expected;
  for (const char* name : {"desktop_bridge.js", "launcher_guard.js", "store_bridge.js"}) {
    std::string text = read_section(name);
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_EQ(text.back(), '\n') << name;
    expected += text;
  }
  EXPECT_EQ(velko_app::desktop_bridge_script(), expected);
}

TEST(DesktopBridgeScript, CarriesTheTrustedDomainInsteadOfThePlaceholder) {
  const std::string_view text = velko_app::desktop_bridge_script();
  EXPECT_EQ(text.find("@TRUSTED_DOMAIN@"), std::string_view::npos);
  EXPECT_EQ(text.find('\0'), std::string_view::npos);
  EXPECT_NE(text.find("'" VELKO_TRUSTED_DOMAIN "'"), std::string_view::npos);
}

}  // namespace
