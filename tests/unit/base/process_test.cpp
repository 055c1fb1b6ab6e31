#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/fd.h"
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

// The program is reached through the directory descriptor: renaming the directory away and
// planting another file under the old path changes nothing about what runs.
TEST(ProcessStartAt, RunsTheFileOfTheDirectoryHandleUnderTheNameItIsGiven) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/start-at-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  const fs::path dir = root / "dir";
  fs::create_directory(dir);
  const fs::path log = root / "log";
  auto script = [&](const std::string& who) {
    return "#!/bin/sh\nprintf '%s\\n' " + who + " \"$0\" \"$@\" > '" + log.string() +
           ".tmp'\nmv '" + log.string() + ".tmp' '" + log.string() + "'\n";
  };
  std::ofstream(dir / "prog") << script("ours");
  fs::permissions(dir / "prog", fs::perms(0755));
  velko::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir_fd);

  fs::rename(dir, root / "moved");
  fs::create_directory(dir);
  std::ofstream(dir / "prog") << script("planted");
  fs::permissions(dir / "prog", fs::perms(0755));

  ASSERT_TRUE(proc::start_detached_at(dir_fd.get(), "prog", {"/shown/name", "a b", "-c"}));
  for (int i = 0; i < 3000 && !fs::exists(log); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(log);
  std::stringstream lines;
  lines << in.rdbuf();
  // A script's interpreter is handed the descriptor's path; the arguments are unchanged.
  EXPECT_TRUE(lines.str().starts_with("ours\n")) << lines.str();
  EXPECT_TRUE(lines.str().ends_with("/prog\na b\n-c\n")) << lines.str();

  // A start failure names the program as the caller named it.
  fs::permissions(root / "moved" / "prog", fs::perms(0644));
  auto refused = proc::start_detached_at(dir_fd.get(), "prog", {"/shown/name"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("/shown/name"), std::string::npos) << refused.error();
  EXPECT_EQ(refused.error().find("/proc/"), std::string::npos) << refused.error();
  EXPECT_FALSE(proc::start_detached_at(dir_fd.get(), "../prog", {"x"}));
  fs::remove_all(root);
}

}  // namespace
