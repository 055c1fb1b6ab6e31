// The argument reader that answers a call with its first failing read.
#include <gtest/gtest.h>

#include "platform/shell/invoke.h"
#include "tests/support/command_calls.h"

namespace {

using shell::Json;

struct Outcome {
  int answers = 0;
  shell::Answer last;
};

TEST(Args, AnswersTheFirstFailingReadOnceAndReadsNothingAfterIt) {
  struct Case {
    Json payload;
    std::string first_bad;  // empty: every read succeeds
  };
  const std::vector<Case> cases = {
      {{{"text", "hi"}, {"rate", 1.5}, {"total", 3}}, ""},
      {{{"text", 5}, {"rate", "fast"}, {"total", -1}}, "text"},
      {{{"text", "hi"}, {"rate", "fast"}, {"total", -1}}, "rate"},
      {{{"text", "hi"}, {"rate", 2}, {"total", -1}}, "total"},
      {Json::object(), "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    auto outcome = std::make_shared<Outcome>();
    shell::Invoke call = velko_test::make_call("cmd", c.payload, [outcome](shell::Answer a) {
      ++outcome->answers;
      outcome->last = std::move(a);
    });
    // What the plain readers say, for the expected text.
    std::string expected = c.first_bad == "text"   ? shell::required_string(call, "text").error()
                           : c.first_bad == "rate" ? shell::optional_number(call, "rate").error()
                           : c.first_bad == "total"
                               ? shell::optional_unsigned(call, "total").error()
                               : "";

    shell::Args args(call);
    std::string text = args.required_string("text");
    std::optional<double> rate = args.optional_number("rate");
    std::optional<uint64_t> total = args.optional_unsigned("total");

    if (c.first_bad.empty()) {
      EXPECT_TRUE(args);
      EXPECT_EQ(outcome->answers, 0);
      EXPECT_EQ(text, "hi");
      EXPECT_EQ(rate, 1.5);
      EXPECT_EQ(total, 3u);
    } else {
      EXPECT_FALSE(args);
      EXPECT_EQ(outcome->answers, 1);
      EXPECT_FALSE(outcome->last.ok);
      EXPECT_EQ(outcome->last.text, expected);
      // Reads after the failure give empty values, not what the payload holds.
      if (c.first_bad == "text") {
        EXPECT_FALSE(rate.has_value());
      }
    }
  }
}

TEST(Args, AHeadlessCallHasNoWindowAndSaysSo) {
  auto outcome = std::make_shared<Outcome>();
  shell::Invoke call = velko_test::make_call("cmd", Json::object(), [outcome](shell::Answer a) {
    ++outcome->answers;
    outcome->last = std::move(a);
  });
  std::string expected = shell::calling_window(call).error();
  shell::Args args(call);
  EXPECT_FALSE(args.window().has_value());
  EXPECT_FALSE(args);
  EXPECT_EQ(outcome->answers, 1);
  EXPECT_EQ(outcome->last.text, expected);
}

}  // namespace
