// Pure rules of the download commands: installer names, the Base64 decoder, update progress,
// installer choice, the store listing's name and version, and the launch path checks.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/base/glib_ptr.h"
#include "platform/shell/core.h"
#include "platform/shell/jsc_json.h"
#include "src/dorvik/dorvik.h"
#include "src/downloads/base64.h"
#include "src/downloads/download_slot.h"
#include "src/downloads/update.h"

#include <jsc/jsc.h>

namespace {

using velko_app::decode_base64;
using velko_app::sanitize_installer_name;

struct NameCase {
  std::string input;
  std::string expected;  // the kept name, or the error text
  bool ok;
};

TEST(InstallerName, KeepsTheLastComponentFilteredAndTrimmedInItsOwnCase) {
  const std::string kept128 = std::string(124, 'a') + ".exe";
  const std::string kept129 = std::string(125, 'a') + ".exe";
  const NameCase cases[] = {
      {"C:\\Users\\x\\My Setup.EXE", "MySetup.EXE", true},
      {"../../setup.exe", "setup.exe", true},
      {"dir/sub/", "bad installer name", false},
      {".deb", "unsupported installer kind", false},
      {"x.deb.", "x.deb", true},
      {"...x.msi...", "x.msi", true},
      {"Tool-1.2_3.AppImage", "Tool-1.2_3.AppImage", true},
      {"t\xC3\xA9l\xC3\xA9.deb", "tl.deb", true},  // non-ASCII dropped, not replaced
      {"a b+c(d).DEB", "abcd.DEB", true},
      {"setup.exe.txt", "unsupported installer kind", false},
      {"setup", "unsupported installer kind", false},
      {"", "bad installer name", false},
      {"...", "bad installer name", false},
      {"  \xE2\x80\x8B ", "bad installer name", false},
      {kept128, kept128, true},
      {"$" + kept128 + "!", kept128, true},  // dropped characters do not count
      {kept129, "bad installer name", false},
      {std::string(200, '.') + "x.exe", "x.exe", true},  // trimmed dots do not count either
  };
  for (const auto& c : cases) {
    auto r = sanitize_installer_name(c.input);
    ASSERT_EQ(r.ok(), c.ok) << "input: " << c.input;
    EXPECT_EQ(c.ok ? r.value() : r.error(), c.expected) << "input: " << c.input;
  }
}

struct Base64Case {
  std::string input;
  std::string expected;  // decoded bytes, or "bad base64"
  bool ok;
};

TEST(Base64, DecodesLenientlyAndRejectsForeignBytes) {
  const Base64Case cases[] = {
      {"YWJj", "abc", true},
      {"YWI", "ab", true},
      {"YQ==", "a", true},
      {"YQ", "a", true},
      {"Y", "", true},  // six bits make no byte
      {"YWJjZ", "abc", true},
      {"Y W\nJ j", "abc", true},
      {"\tYW\r\nJj \n", "abc", true},
      {"YQ==garbage!!-", "a", true},  // nothing after the first "=" is examined
      {"=YWJj", "", true},
      {"", "", true},
      {" \n\t\r", "", true},
      {"YWJj-", "bad base64", false},
      {"YWJj_", "bad base64", false},
      {"YW\vJj", "bad base64", false},  // vertical tab is not one of the skipped blanks
      {"YWJj\xC3\xA9", "bad base64", false},
      {std::string("YW\0Jj", 5), "bad base64", false},
      {"+/+/", "\xFB\xFF\xBF", true},
      {"AAAAAAAAAAAA", std::string(9, '\0'), true},
      // Long enough for the fast path, with a blank, a line break and an end inside.
      {"YWJjZGVmZ2hpamtsbW5vcHFy c3R1dnd4eXo=", "abcdefghijklmnopqrstuvwxyz", true},
      {"YWJjZGVmZ2hp\nYWJjZGVmZ2hp", "abcdefghiabcdefghi", true},
      {"YWJjZGVmZ2hpYWJjZGVmZ2h*", "bad base64", false},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.input);
    ASSERT_EQ(r.ok(), c.ok) << "input: " << c.input;
    EXPECT_EQ(c.ok ? r.value() : r.error(), c.expected) << "input: " << c.input;
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLengthAndAlignment) {
  static const char* ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>((i * 37 + 11) & 0xFF);
  for (std::size_t len = 0; len <= bytes.size(); len += 7) {
    std::string data = bytes.substr(0, len);
    std::string text, wrapped;
    for (std::size_t i = 0; i < data.size(); i += 3) {
      uint32_t v = static_cast<unsigned char>(data[i]) << 16;
      if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
      if (i + 2 < data.size()) v |= static_cast<unsigned char>(data[i + 2]);
      std::size_t symbols = std::min<std::size_t>(4, data.size() - i + 1);
      for (std::size_t k = 0; k < symbols; ++k) text += ALPHABET[(v >> (18 - 6 * k)) & 63];
    }
    // The same text with line breaks at a width that is not a multiple of four.
    for (std::size_t i = 0; i < text.size(); ++i) {
      wrapped += text[i];
      if (i % 13 == 12) wrapped += "\r\n";
    }
    auto plain = decode_base64(text);
    auto broken = decode_base64(wrapped);
    ASSERT_TRUE(plain.ok() && broken.ok()) << "length " << len;
    EXPECT_EQ(plain.value(), data) << "length " << len;
    EXPECT_EQ(broken.value(), data) << "length " << len;
  }
}

// The decoder takes clean runs many symbols at a time and falls back to the byte rules at
// anything else: each kind of byte, put at every position of a text long enough for those runs,
// must give what the rules say.
TEST(Base64, ABlankAnEndOrAForeignByteAtAnyPositionFollowsTheRules) {
  // The whole alphabet in order, 64 symbols for 48 bytes.
  const std::string symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string data(
      "\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51"
      "\x55\x97\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a"
      "\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
      48);
  ASSERT_EQ(decode_base64(symbols).value(), data);

  const std::string blanks[] = {" ", "\t", "\n", "\r", "\r\n", "  \n\t"};
  const std::string foreign[] = {"-",    "_",        "\v",  "\f", "*", ".", std::string(1, '\0'),
                                 "\x80", "\xC3\xA9", "\xFF"};
  for (std::size_t at = 0; at <= symbols.size(); ++at) {
    const std::string before = symbols.substr(0, at), after = symbols.substr(at);
    for (const auto& blank : blanks) {
      auto r = decode_base64(before + blank + after);
      ASSERT_TRUE(r.ok()) << "blank at " << at;
      EXPECT_EQ(r.value(), data) << "blank at " << at;
    }
    for (const auto& bad : foreign) {
      auto r = decode_base64(before + bad + after);
      ASSERT_FALSE(r.ok()) << "byte " << int(static_cast<unsigned char>(bad[0])) << " at " << at;
      EXPECT_EQ(r.error(), "bad base64");
    }
    // Whole bytes of the symbols before the "="; whatever follows is never examined.
    const std::string kept = data.substr(0, at * 6 / 8);
    for (const std::string tail : {"", "=", "-!\xFF", "==", "YWJj"}) {
      auto r = decode_base64(before + "=" + tail + after);
      ASSERT_TRUE(r.ok()) << "end at " << at;
      EXPECT_EQ(r.value(), kept) << "end at " << at;
    }
    // The text cut here: leftover bits (a lone last symbol) give no byte and no error.
    EXPECT_EQ(decode_base64(before).value(), kept) << "cut at " << at;
  }
}

TEST(UpdateProgress, PercentRoundsHalvesUpCapsAtOneHundredAndIsMinusOneWithoutTotal) {
  struct Case {
    uint64_t received, total;
    int32_t percent;
  };
  const Case cases[] = {
      {1, 8, 13},  {1, 3, 33},  {2, 3, 67},           {5, 4, 100},
      {0, 4, 0},   {4, 4, 100}, {0, 0, -1},           {123, 0, -1},
      {1, 200, 1}, {1, 201, 0}, {UINT64_MAX, 1, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velko_app::update_percent(c.received, c.total), c.percent)
        << c.received << " of " << c.total;
  }
}

TEST(UpdateProgress, PayloadKeepsTheOrderReceivedTotalPercent) {
  EXPECT_EQ(velko_app::update_progress_text(1, 8), R"({"received":1,"total":8,"percent":13})");
  EXPECT_EQ(velko_app::update_progress_text(7, 0), R"({"received":7,"total":0,"percent":-1})");
  EXPECT_EQ(velko_app::update_progress_text(UINT64_MAX, UINT64_MAX),
            R"({"received":18446744073709551615,"total":18446744073709551615,"percent":100})");
}

TEST(UpdateInstaller, KindComesFromTheFileNameInAnyCase) {
  using V = std::vector<std::string>;
  EXPECT_EQ(velko_app::installer_command("/t/Setup.EXE"),
            (V{"/t/Setup.EXE", "/S", "/UPDATE", "/R"}));
  EXPECT_EQ(velko_app::installer_command("/t/a.msi"), (V{"/t/a.msi", "/S", "/UPDATE", "/R"}));
  EXPECT_EQ(velko_app::installer_command("/t/App.AppImage"), (V{"/t/App.AppImage"}));
  EXPECT_EQ(velko_app::installer_command("/t/app.appimage"), (V{"/t/app.appimage"}));
  EXPECT_EQ(velko_app::installer_command("/t/p.deb"), (V{"xdg-open", "/t/p.deb"}));
  // Only the file name counts, not a folder that happens to end like an installer.
  EXPECT_EQ(velko_app::installer_command("/t.exe/p.deb"), (V{"xdg-open", "/t.exe/p.deb"}));
}

TEST(InstalledApps, NameAndVersionFollowTheFileName) {
  struct Case {
    std::string file, name, version;
  };
  const Case cases[] = {
      {"Tool-1.2.3-x86_64.AppImage", "Tool-1.2.3-x86_64", "1.2.3"},
      {"Tool-x86_64.AppImage", "Tool-x86_64", "64"},
      {"Tool-2.AppImage", "Tool-2", "2"},
      {"tool.appimage", "tool.appimage", ""},
      {"App.AppImage.AppImage", "App", ""},
      {"App.APPIMAGE", "App.APPIMAGE", ""},
      {"v1.0-app.AppImage", "v1.0-app", "1.0"},
      {"v.1.0-app.AppImage", "v.1.0-app", ""},  // ".1.0" does not begin with a digit
      {"x-3..4..AppImage", "x-3..4.", "3..4"},
      {"\xD9\x88\xD9\x84\xDA\xA9\xD9\x88-10.2.AppImage", "\xD9\x88\xD9\x84\xDA\xA9\xD9\x88-10.2",
       "10.2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velko_dorvik::installed_name(c.file), c.name) << c.file;
    EXPECT_EQ(velko_dorvik::installed_version(c.file), c.version) << c.file;
  }
}

TEST(Launch, QuotesAreStrippedFromBothEndsOnly) {
  EXPECT_EQ(velko_dorvik::strip_outer_quotes("\"/opt/velko/app\""), "/opt/velko/app");
  EXPECT_EQ(velko_dorvik::strip_outer_quotes("\"\"/opt/a\"b\"\""), "/opt/a\"b");
  EXPECT_EQ(velko_dorvik::strip_outer_quotes("/opt/app"), "/opt/app");
  EXPECT_EQ(velko_dorvik::strip_outer_quotes("\"\"\""), "");
}

TEST(Launch, MakerWordIsFoundInAnyCaseAnywhereInThePath) {
  struct Case {
    std::string path;
    bool maker;
  };
  const Case cases[] = {
      {"/home/u/Applications/Velko-Tool.AppImage", true},
      {"/opt/VELKO/bin/tool", true},
      {"/opt/veLKo", true},
      {"/opt/\xD9\x88\xD9\x84\xDA\xA9\xD9\x88/app", true},  // Persian letters have no case
      {"/opt/\xD9\x88\xD9\x84\xDA\xA9\xD9\x88", true},
      {"/usr/bin/sh", false},
      {"/opt/vel ko/app", false},
      {"/opt/v\xC3\xA9lko", false},
      {"/opt/\xD9\x88\xD9\x84\xDA\xA9", false},
      {"/opt/\xEF\xBC\xB6"
       "ELKO",
       false},                                     // a full-width V is no Latin v
      {std::string("/bin/sh\0velko", 13), false},  // a NUL ends what the system would see
  };
  for (const auto& c : cases) EXPECT_EQ(velko_dorvik::has_maker_word(c.path), c.maker) << c.path;
}

TEST(DownloadSlot, FailingWhileHoldingTheLockPoisonsTheSlot) {
  velko_app::DownloadSlot slot;
  {
    auto g = slot.lock();
    ASSERT_TRUE(g.ok());
    g->state().total = 8;
  }
  ASSERT_TRUE(slot.lock().ok());
  try {
    auto g = slot.lock();
    ASSERT_TRUE(g.ok());
    g->state().received = 5;
    throw std::runtime_error("failed half way");
  } catch (const std::runtime_error&) {
  }
  auto again = slot.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "state poisoned");
}

}  // namespace

// Chunks of canonical Base64 are decoded by the engine where the text lies; whenever it decodes
// a text at all, the bytes must be the lenient decoder's. Anything else is left to that decoder.
TEST(EngineBase64, DecodesCanonicalTextAsTheLenientDecoderDoes) {
  shell::detail::set_main_thread();
  velko::GObjectPtr<JSCContext> ctx = velko::adopt_gobject(jsc_context_new());
  struct Case {
    std::string text;
    bool engine;  // decoded by the engine
  };
  std::string all;
  for (int i = 0; i < 64 * 3; ++i)
    all += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i % 64];
  const Case cases[] = {
      {"", true},
      {"aGVsbG8gd29ybGQ=", true},
      {"aGVsbG8gd29ybA==", true},
      {"aGVsbG8gd29y", true},
      {all, true},
      {"AB==", true},  // leftover bits set: dropped by both
      {"AAB=", true},
      {"aGVs\r\nbG8g", false},  // line breaks
      {"aGVsbG8\n", false},
      {"aGVs\fbG8g", false},  // form feed: the engine skips it, the lenient decoder refuses it
      {"aGVs bG8=", false},
      {"aGVsbG8=garbage", false},  // "=" then garbage
      {"aG==aGVs", false},
      {"aGVsb", false},    // a lone trailing symbol
      {"aGVsbG8", false},  // no padding
      {"A===", false},
      {"====", false},
      {"aGVs\x01G8g", false},      // foreign bytes
      {"aGVs-G8_", false},         // the URL alphabet
      {"aGVs\xC3\xA9G8g", false},  // non-ASCII
  };
  for (const auto& c : cases) {
    velko::GObjectPtr<JSCValue> value = velko::adopt_gobject(jsc_value_new_string_from_bytes(
        ctx.get(), velko::GBytesPtr(g_bytes_new(c.text.data(), c.text.size())).get()));
    shell::detail::LargeStrings large;
    large.add("data", value.get());
    std::shared_ptr<void> holder;
    auto engine = large.engine_base64("data", holder);
    auto lenient = decode_base64(c.text);
    EXPECT_EQ(engine.has_value(), c.engine) << c.text;
    if (engine) {
      ASSERT_TRUE(lenient) << c.text;
      EXPECT_EQ(*engine, *lenient) << c.text;
    }
    large.detach(false);
  }
  // Every byte value, through both.
  std::string bytes;
  for (int i = 0; i < 3 * 256; ++i) bytes += static_cast<char>(i * 7);
  velko::GObjectPtr<JSCValue> text = velko::adopt_gobject(
      jsc_context_evaluate(ctx.get(), "new Uint8Array(768).map((_, i) => i * 7).toBase64()", -1));
  ASSERT_TRUE(jsc_value_is_string(text.get()));
  shell::detail::LargeStrings large;
  large.add("data", text.get());
  std::shared_ptr<void> holder;
  auto engine = large.engine_base64("data", holder);
  ASSERT_TRUE(engine);
  EXPECT_EQ(*engine, bytes);
  velko::GCharPtr utf8(jsc_value_to_string(text.get()));
  EXPECT_EQ(decode_base64(utf8.get()).value(), bytes);
  large.detach(false);
}
