// Finding the command-line sign-in switches among the arguments.
#include "shared-signin/src/switches.h"

#include <gtest/gtest.h>

#include <vector>

namespace signin {
namespace {

SigninSwitch find(std::vector<const char*> args) {
  return find_signin_switch(static_cast<int>(args.size()), args.data());
}

TEST(SigninSwitches, MatchOnlyExactArgumentsAnywhereWithTheStateSwitchWinning) {
  EXPECT_EQ(find({"velko-palvero"}), SigninSwitch::None);
  EXPECT_EQ(find({"velko-palvero", "--velko-signin-state"}), SigninSwitch::State);
  EXPECT_EQ(find({"velko-palvero", "https://x", "--velko-signout"}), SigninSwitch::SignOut);
  EXPECT_EQ(find({"--velko-signout"}), SigninSwitch::SignOut);  // the program name counts too
  EXPECT_EQ(find({"p", "--velko-signout", "--velko-signin-state"}), SigninSwitch::State);
  EXPECT_EQ(find({"p", "--velko-signout", "--velko-signout"}), SigninSwitch::SignOut);
  EXPECT_EQ(find({"p", "--velko-signin-state=1"}), SigninSwitch::None);
  EXPECT_EQ(find({"p", "--VELKO-SIGNOUT"}), SigninSwitch::None);
  EXPECT_EQ(find({"p", "--velko-sign"}), SigninSwitch::None);
  EXPECT_EQ(find({"p", " --velko-signout"}), SigninSwitch::None);
  EXPECT_EQ(find({"p", "-velko-signout"}), SigninSwitch::None);
}

}  // namespace
}  // namespace signin
