#include <gtest/gtest.h>

#include "platform/base/process.h"

namespace {

TEST(ProcessRun, CapturesBothStreamsWholeWithZeroBytes) {
  proc::Options o;
  o.out = proc::Out::Capture;
  o.err = proc::Out::Capture;
  auto r = proc::run({"sh", "-c", "printf 'a\\000b'; printf err >&2; exit 3"}, o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->out, std::string("a\0b", 3));
  EXPECT_EQ(r->err, "err");
  EXPECT_TRUE(r->exited);
  EXPECT_EQ(r->exit_code, 3);
}

TEST(ProcessRun, LargeOutputOnBothStreamsDoesNotStall) {
  proc::Options o;
  o.out = proc::Out::Capture;
  o.err = proc::Out::Capture;
  auto r = proc::run({"sh", "-c", "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2"}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out.size(), 1000000u);
  EXPECT_EQ(r->err.size(), 1000000u);
}

TEST(ProcessRun, EmptyInputExtraEnvironmentAndSignals) {
  proc::Options o;
  o.in = proc::In::Empty;
  o.out = proc::Out::Capture;
  o.env = {{"VELKO_PROBE", "x y"}};
  auto r = proc::run({"sh", "-c", "cat; printf %s \"$VELKO_PROBE\""}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "x y");
  auto killed = proc::run({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(killed.ok());
  EXPECT_TRUE(killed->signaled);
  EXPECT_FALSE(killed->exited);
}

TEST(ProcessRun, AProgramThatCannotStartIsAnErrorWithItsText) {
  auto r = proc::run({"/nonexistent/program"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("No such file"), std::string::npos);
  EXPECT_FALSE(proc::start_detached({"/nonexistent/program"}).ok());
}

TEST(ProcessRun, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  proc::Options o;
  o.out = proc::Out::Capture;
  auto r = proc::run({"printf", "%s|", "$(id)", "; rm -rf /", "-n"}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "$(id)|; rm -rf /|-n|");
}

}  // namespace
