#include <gtest/gtest.h>

#include "src/windows/window_rules.h"

namespace {

using velko_app::clamp_size;
using velko_app::window_label;

TEST(WindowLabel, KeepsOnlyAllowedCharactersUpTo48) {
  struct Case {
    std::optional<std::string> in;
    std::string out;
  };
  const std::string sixty(60, 'a');
  const std::string fifty = "\xD9\x88!" + std::string(48, 'b');  // first two characters dropped
  const Case cases[] = {
      {"ab c!d", "abcd"},
      {"---", "---"},
      {"\xD9\x88\xD9\x84\xDA\xA9\xD9\x88", "velko-game"},
      {"", "velko-game"},
      {std::nullopt, "velko-game"},
      {sixty, std::string(48, 'a')},
      {fifty, std::string(48, 'b')},
      {"velko-brask-x_1", "velko-brask-x_1"},
      {"main", "main"},
  };
  for (const auto& c : cases) EXPECT_EQ(window_label(c.in), c.out) << c.in.value_or("(none)");
}

TEST(ClampSize, LowerBoundFirstThenUpperAndNoRounding) {
  EXPECT_EQ(clamp_size(100.0, 1280, 320, 7680), 320);
  EXPECT_EQ(clamp_size(10000.0, 1280, 320, 7680), 7680);
  EXPECT_EQ(clamp_size(std::nullopt, 1280, 320, 7680), 1280);
  EXPECT_EQ(clamp_size(1280.5, 1280, 480, 7680), 1280.5);
  EXPECT_EQ(clamp_size(-5.0, 800, 360, 4320), 360);
}

TEST(PanelHostAddress, HttpsOnThePanelHostOnly) {
  auto panel = url::Url::parse("https://panel.velko.test/app/palvero?standalone=1");
  ASSERT_TRUE(panel);
  auto check = [&](const char* u) {
    auto parsed = url::Url::parse(u);
    return parsed && velko_app::panel_host_address(*panel, *parsed).has_value();
  };
  EXPECT_TRUE(check("https://panel.velko.test/app/x"));
  EXPECT_TRUE(check("https://PANEL.velko.test:8443/"));
  EXPECT_FALSE(check("http://panel.velko.test/"));
  EXPECT_FALSE(check("https://www.velko.test/"));
  EXPECT_FALSE(check("https://panel.velko.test.evil/"));
}

}  // namespace
