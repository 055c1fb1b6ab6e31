// The speech commands against a fake speech program on a private search path. The fake writes
// each call's arguments, one per line and closed by an end line, to the file named by
// VELKO_FAKE_RECORD. `which` is the real one, linked into each private folder, so whatever
// speech program the machine may have installed is never seen.
#include "src/main/speech.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/invoke.h"
#include "src/main/commands.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using Record = std::vector<std::string>;

constexpr const char* END_LINE = "<<end>>";

const char* FAKE_SPEECH = R"(#!/bin/sh
{
  for a in "$@"; do printf '%s\n' "$a"; done
  printf '%s\n' '<<end>>'
} >> "$VELKO_FAKE_RECORD"
exit 0
)";

void write_executable(const fs::path& path, const std::string& body) {
  std::ofstream(path, std::ios::binary) << body;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

class SpeechTest : public ::testing::Test {
 protected:
  static inline fs::path s_root;
  static inline std::string s_saved_path;

  static fs::path with_speech() { return s_root / "with"; }
  static fs::path without_speech() { return s_root / "without"; }
  static fs::path broken_speech() { return s_root / "broken"; }
  static fs::path record_file() { return s_root / "calls"; }

  static void SetUpTestSuite() {
    std::string templ = (fs::temp_directory_path() / "velko-speech-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    s_root = templ;
    fs::path which = fs::canonical("/usr/bin/which");
    for (const auto& dir : {with_speech(), without_speech(), broken_speech()}) {
      fs::create_directory(dir);
      fs::create_symlink(which, dir / "which");
    }
    write_executable(with_speech() / "spd-say", FAKE_SPEECH);
    // Found by `which` (a regular executable file) but impossible to start.
    write_executable(broken_speech() / "spd-say", "#!/nonexistent/interpreter\n");
    if (const char* p = std::getenv("PATH")) s_saved_path = p;
    setenv("VELKO_FAKE_RECORD", record_file().c_str(), 1);
  }

  static void TearDownTestSuite() {
    setenv("PATH", s_saved_path.c_str(), 1);
    std::error_code ec;
    fs::remove_all(s_root, ec);
  }

  void SetUp() override {
    use_path(with_speech());
    clear_records();
  }

  static void use_path(const fs::path& dir) { setenv("PATH", dir.c_str(), 1); }
  static void clear_records() { std::ofstream(record_file(), std::ios::trunc); }

  // Every complete call the fake recorded so far.
  static std::vector<Record> records() {
    std::ifstream in(record_file(), std::ios::binary);
    std::vector<Record> out;
    Record current;
    std::string line;
    while (std::getline(in, line)) {
      if (line == END_LINE) {
        out.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(line);
      }
    }
    return out;
  }

  // The speaking call runs detached: wait until it has written its record.
  static std::vector<Record> wait_for_records(std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto got = records();
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      got = records();
    }
    return got;
  }

  static shell::Invoke make_call(const std::string& command, Json payload,
                                 std::shared_ptr<std::optional<shell::Answer>> answer) {
    return shell::Invoke{command,
                         shell::Payload{std::move(payload)},
                         std::nullopt,
                         shell::App::headless(shell::Manifest{}, nullptr),
                         shell::make_reply([answer](shell::Answer a) { *answer = std::move(a); }),
                         ""};
  }

  // Runs a synchronous command and gives its one answer: the JSON text of a value, or "error: "
  // and the error text.
  static std::string call(void (*command)(shell::Invoke&), const std::string& name,
                          Json payload = Json::object()) {
    auto answer = std::make_shared<std::optional<shell::Answer>>();
    shell::Invoke invoke = make_call(name, std::move(payload), answer);
    command(invoke);
    if (!answer->has_value()) return "<returned without answering>";
    return (*answer)->ok ? (*answer)->text : "error: " + (*answer)->text;
  }

  static std::string speak(Json payload) {
    return call(velko_app::tts_speak, "tts_speak", std::move(payload));
  }

  // Speaks and gives the arguments of the speaking call, after checking that a silencing call
  // came first.
  static Record spoken_arguments(Json payload) {
    clear_records();
    EXPECT_EQ(speak(std::move(payload)), "null");
    auto got = wait_for_records(2);
    EXPECT_EQ(got.size(), 2u);
    if (got.size() != 2) return {};
    EXPECT_EQ(got[0], Record{"-C"});
    return got[1];
  }
};

TEST_F(SpeechTest, SpeakSilencesFirstThenSpeaksAtNormalRate) {
  EXPECT_EQ(speak({{"text", "hello"}}), "null");
  // The silencing call is waited for, so its record is complete before the speaking one starts.
  auto got = wait_for_records(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Record{"-C"});
  EXPECT_EQ(got[1], (Record{"-r", "0", "--", "hello"}));
}

TEST_F(SpeechTest, RateBecomesAPercentOffsetClampedAndRoundedHalfAwayFromZero) {
  struct Case {
    Json rate;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Json(), "0"}, {1.0, "0"},     {0.5, "-50"},   {1.5, "50"},     {2.0, "100"},
      {3, "100"},    {0, "-90"},     {-1, "-90"},    {0.05, "-90"},   {1.234, "23"},
      {1.125, "13"}, {0.875, "-13"}, {1e300, "100"}, {-1e300, "-90"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("rate " + c.rate.dump());
    EXPECT_EQ(spoken_arguments({{"text", "hi"}, {"rate", c.rate}}),
              (Record{"-r", c.expected, "--", "hi"}));
  }
  SCOPED_TRACE("rate missing");
  EXPECT_EQ(spoken_arguments({{"text", "hi"}}), (Record{"-r", "0", "--", "hi"}));
}

TEST_F(SpeechTest, LanguageIsCutAtTheFirstDashOrUnderscore) {
  struct Case {
    Json lang;
    Record expected;
  };
  const std::vector<Case> cases = {
      {"fa-IR", {"-r", "0", "-l", "fa", "--", "hi"}},
      {"pt_BR", {"-r", "0", "-l", "pt", "--", "hi"}},
      {"de", {"-r", "0", "-l", "de", "--", "hi"}},
      {"zh-Hant_TW", {"-r", "0", "-l", "zh", "--", "hi"}},
      {"", {"-r", "0", "-l", "", "--", "hi"}},
      {"-IR", {"-r", "0", "-l", "", "--", "hi"}},
      {"_BR", {"-r", "0", "-l", "", "--", "hi"}},
      {Json(), {"-r", "0", "--", "hi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("lang " + c.lang.dump());
    EXPECT_EQ(spoken_arguments({{"text", "hi"}, {"lang", c.lang}}), c.expected);
  }
}

TEST_F(SpeechTest, LongTextIsCutToItsFirst400Characters) {
  // Counted in characters, not bytes: the two- and four-byte forms are cut at the same place.
  for (std::string unit : {"a", "\xC3\xA9", "\xF0\x9F\x98\x80"}) {
    SCOPED_TRACE(unit);
    std::string text, first400;
    for (int i = 0; i < 500; ++i) text += unit;
    for (int i = 0; i < 400; ++i) first400 += unit;
    EXPECT_EQ(spoken_arguments({{"text", text}}), (Record{"-r", "0", "--", first400}));
  }
  std::string exactly400(400, 'b');
  EXPECT_EQ(spoken_arguments({{"text", exactly400}}), (Record{"-r", "0", "--", exactly400}));
}

TEST_F(SpeechTest, BlankTextAfterTheCutRepliesNullAndStartsNothing) {
  const std::vector<std::string> texts = {
      "",
      "   ",
      "\t\r\n ",
      "\xC2\xA0\xE3\x80\x80",  // no-break space and ideographic space
      std::string(400, ' ') + "x",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(Json(text).dump());
    EXPECT_EQ(speak({{"text", text}}), "null");
  }
  EXPECT_TRUE(records().empty()) << "not even the silencing call may run";
}

TEST_F(SpeechTest, TextIsPassedWithItsBlanks) {
  EXPECT_EQ(spoken_arguments({{"text", "  hello there \t"}}),
            (Record{"-r", "0", "--", "  hello there \t"}));
}

TEST_F(SpeechTest, TextThatLooksLikeAnOptionComesAfterTheEndOfOptions) {
  for (std::string text : {"-C", "--help", "-r 100", "--"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(spoken_arguments({{"text", text}, {"lang", "de"}}),
              (Record{"-r", "0", "-l", "de", "--", text}));
  }
}

TEST_F(SpeechTest, WithoutTheSpeechProgramSpeakFailsEvenForBlankTextAndStopStillAnswers) {
  use_path(without_speech());
  const std::string no_backend = "error: no tts backend";
  EXPECT_EQ(speak({{"text", "hello"}}), no_backend);
  EXPECT_EQ(speak({{"text", "   "}}), no_backend);
  EXPECT_EQ(call(velko_app::tts_stop, "tts_stop"), "null");
  EXPECT_TRUE(records().empty());
}

TEST_F(SpeechTest, StopWaitsForTheSilencingCall) {
  EXPECT_EQ(call(velko_app::tts_stop, "tts_stop"), "null");
  // Read at once: the call must already have ended.
  EXPECT_EQ(records(), std::vector<Record>{Record{"-C"}});
}

TEST_F(SpeechTest, ArgumentErrorsAnswerTheReaderErrorAndStartNothing) {
  struct Case {
    Json payload;
    std::string key;
  };
  const std::vector<Case> cases = {
      {Json::object(), "text"},
      {{{"text", 5}}, "text"},
      {{{"text", Json()}}, "text"},
      {{{"text", "hi"}, {"lang", 7}}, "lang"},
      {{{"text", "hi"}, {"rate", "fast"}}, "rate"},
      {{{"text", "hi"}, {"rate", true}}, "rate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    auto unused = std::make_shared<std::optional<shell::Answer>>();
    shell::Invoke probe = make_call("tts_speak", c.payload, unused);
    std::string expected = c.key == "text"   ? shell::required_string(probe, "text").error()
                           : c.key == "lang" ? shell::optional_string(probe, "lang").error()
                                             : shell::optional_number(probe, "rate").error();
    EXPECT_EQ(speak(c.payload), "error: " + expected);
  }
  EXPECT_TRUE(records().empty());
}

TEST_F(SpeechTest, SpeechProgramThatCannotStartGivesTheStartError) {
  use_path(broken_speech());
  std::string answer = speak({{"text", "hello"}});
  EXPECT_TRUE(answer.starts_with("error: ")) << answer;
  EXPECT_GT(answer.size(), std::string("error: ").size());
  EXPECT_NE(answer, "error: no tts backend");
  // The silencing call fails the same way and is ignored.
  EXPECT_EQ(call(velko_app::tts_stop, "tts_stop"), "null");
}

// The only test that asks tts_available, so its first answer is made here whatever the order.
TEST_F(SpeechTest, AvailabilityIsDecidedOnceForTheProcess) {
  EXPECT_EQ(call(velko_app::tts_available, "tts_available"), "true");
  use_path(without_speech());
  EXPECT_EQ(call(velko_app::tts_available, "tts_available"), "true");
  // The other commands look afresh every time.
  EXPECT_EQ(speak({{"text", "hello"}}), "error: no tts backend");
}

TEST(SpeechArguments, ArgumentVectorPutsTheTextLastAfterTheEndOfOptions) {
  EXPECT_EQ(velko_app::speech_arguments("-x", std::string("pt_BR"), 0.5f),
            (std::vector<std::string>{"spd-say", "-r", "-50", "-l", "pt", "--", "-x"}));
  EXPECT_EQ(velko_app::speech_arguments("hi", std::nullopt, 2.5f),
            (std::vector<std::string>{"spd-say", "-r", "100", "--", "hi"}));
}

}  // namespace
