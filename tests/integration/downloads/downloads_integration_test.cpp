// The self-update and store commands end to end through their command functions, against real
// files in a private temporary tree and fake outside programs (xdg-open, pkexec, installers) on a
// private PATH that record how they were started.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/text.h"
#include "platform/shell/app.h"
#include "platform/shell/invoke.h"
#include "src/dorvik/dorvik.h"
#include "src/main/commands.h"
#include "src/main/download_slot.h"
#include "src/main/update.h"

namespace {

namespace fs = std::filesystem;
using shell::Answer;
using shell::Json;

std::atomic<int> g_exit_threads{0};

std::string base64(std::string_view bytes) {
  static const char* ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 0; k < 4; ++k) {
      out += (k <= static_cast<int>(bytes.size() - i)) ? ALPHABET[(v >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Started programs run on their own: wait until one has left its mark (not a timing check).
bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

bool wait_for_file(const fs::path& p) {
  return wait_for([&] { return fs::exists(p); });
}

// A program that writes its argv ($0 first), one per line, to log, then marks log.done.
std::string recording_script(const fs::path& log, const std::string& tail = "exit 0") {
  return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + log.string() + "'\n: > '" + log.string() +
         ".done'\n" + tail + "\n";
}

class SavedEnv {
 public:
  explicit SavedEnv(const char* name) : m_name(name) {
    if (const char* v = std::getenv(name)) m_value = v;
  }
  ~SavedEnv() {
    if (m_value) {
      ::setenv(m_name, m_value->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_value;
};

struct Event {
  std::string name;
  Json payload;
};

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tree's own name must not hold the maker word, or every path would pass for a program.
    char tmpl[] = "/tmp/downloads-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    bin = root / "bin";
    logs = root / "log";
    home = root / "home";
    tmp = root / "tmp";  // left for the begin to create
    fs::create_directories(bin);
    fs::create_directories(logs);
    fs::create_directories(home);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    std::string path =
        bin.string() + ":" + (m_path_saved_value ? *m_path_saved_value : "/usr/bin:/bin");
    ::setenv("PATH", path.c_str(), 1);

    app.emplace(shell::App::headless({}, [this](const std::string& e, const Json& p) {
      std::lock_guard lock(m_events_mutex);
      m_events.push_back({e, p});
    }));
    app->manage(std::make_shared<velko_app::update_slot>());
    app->manage(std::make_shared<velko_app::dorvik_slot>());
    g_exit_threads = 0;
    velko_app::set_installer_exit_thread([](shell::App) { ++g_exit_threads; });
  }

  void TearDown() override {
    velko_app::set_installer_exit_thread(nullptr);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  Answer call(void (*command)(shell::Invoke&), const std::string& name, Json payload) {
    int answers = 0;
    Answer answer;
    shell::Invoke invoke{name,
                         shell::Payload{std::move(payload)},
                         std::nullopt,
                         *app,
                         shell::make_reply([&](Answer a) {
                           ++answers;
                           answer = std::move(a);
                         }),
                         ""};
    command(invoke);
    EXPECT_EQ(answers, 1) << name << " must answer exactly once before it returns";
    return answer;
  }

  Answer call_async(runtime::Task (*command)(shell::Invoke), const std::string& name,
                    Json payload) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    command(shell::Invoke{
        name, shell::Payload{std::move(payload)}, std::nullopt, *app,
        shell::make_reply([promise](Answer a) { promise->set_value(std::move(a)); }), ""});
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return {};
    }
    return future.get();
  }

  // Convenience wrappers for the commands under test.
  Answer update_begin(Json payload) {
    return call(velko_app::velko_update_begin, "velko_update_begin", std::move(payload));
  }
  Answer update_chunk(const std::string& data) {
    return call(velko_app::velko_update_chunk, "velko_update_chunk", Json{{"data", data}});
  }
  Answer update_install() {
    return call(velko_app::velko_update_install, "velko_update_install", Json::object());
  }
  Answer dorvik_begin(Json payload) {
    return call(velko_dorvik::velko_dorvik_begin, "velko_dorvik_begin", std::move(payload));
  }
  Answer dorvik_chunk(const std::string& data) {
    return call(velko_dorvik::velko_dorvik_chunk, "velko_dorvik_chunk", Json{{"data", data}});
  }
  Answer dorvik_cancel() {
    return call(velko_dorvik::velko_dorvik_cancel, "velko_dorvik_cancel", Json::object());
  }
  Answer dorvik_install(Json payload = Json::object()) {
    return call_async(velko_dorvik::velko_dorvik_install, "velko_dorvik_install",
                      std::move(payload));
  }
  Answer dorvik_installed() {
    return call_async(velko_dorvik::velko_dorvik_installed, "velko_dorvik_installed",
                      Json::object());
  }
  Answer dorvik_launch(Json payload) {
    return call(velko_dorvik::velko_dorvik_launch, "velko_dorvik_launch", std::move(payload));
  }

  // A begin plus one chunk of content into the store slot; gives the download's path.
  fs::path store_download(const std::string& name, const std::string& content,
                          std::optional<uint64_t> total = std::nullopt) {
    Json begin{{"filename", name}};
    if (total) begin["total"] = *total;
    Answer b = dorvik_begin(begin);
    EXPECT_TRUE(b.ok) << b.text;
    Answer c = dorvik_chunk(base64(content));
    EXPECT_TRUE(c.ok) << c.text;
    return b.ok ? fs::path(Json::parse(b.text).get<std::string>()) : fs::path();
  }

  void fake_program(const std::string& name, const std::string& tail = "exit 0") {
    fs::path p = bin / name;
    write_file(p, recording_script(logs / name, tail));
    fs::permissions(p, fs::perms(0755));
  }

  velko_app::DownloadState slot_state(bool store) {
    velko_app::DownloadSlot& slot = store ? app->state<velko_app::dorvik_slot>()->slot
                                          : app->state<velko_app::update_slot>()->slot;
    auto g = slot.lock();
    EXPECT_TRUE(g.ok());
    return g.ok() ? g->state() : velko_app::DownloadState{};
  }

  std::vector<Event> events() {
    std::lock_guard lock(m_events_mutex);
    return m_events;
  }

  fs::path root, bin, logs, home, tmp;
  std::optional<shell::App> app;

 private:
  SavedEnv m_home{"HOME"}, m_tmpdir{"TMPDIR"}, m_path{"PATH"};
  std::optional<std::string> m_path_saved_value = [] {
    const char* v = std::getenv("PATH");
    return v ? std::optional<std::string>(v) : std::nullopt;
  }();
  std::mutex m_events_mutex;
  std::vector<Event> m_events;
};

std::string argument_error_prefix(const std::string& command, const std::string& key) {
  return shell::argument_error(command, key, "");
}

// ---- self-update ----

TEST_F(Downloads, UpdateAppImageIsMadeExecutableAndStartedWithoutArguments) {
  const fs::path log = logs / "installer";
  const std::string script = recording_script(log);
  Answer b =
      update_begin({{"filename", "C:\\Downloads\\My Tool.AppImage"}, {"total", script.size()}});
  ASSERT_TRUE(b.ok) << b.text;
  const fs::path path = tmp / "velko-update" / "MyTool.AppImage";
  EXPECT_EQ(Json::parse(b.text), path.string());
  EXPECT_EQ(mode_of(tmp / "velko-update"), 0700u);
  EXPECT_EQ(fs::file_size(path), 0u);

  const std::string first = script.substr(0, 10), rest = script.substr(10);
  Answer c1 = update_chunk(base64(first));
  Answer c2 = update_chunk(base64(rest));
  ASSERT_TRUE(c1.ok && c2.ok) << c1.text << c2.text;
  EXPECT_EQ(Json::parse(c1.text), first.size());
  EXPECT_EQ(Json::parse(c2.text), script.size());
  EXPECT_EQ(read_file(path), script);

  Answer i = update_install();
  ASSERT_TRUE(i.ok) << i.text;
  EXPECT_EQ(Json::parse(i.text), path.string());
  EXPECT_EQ(mode_of(path), 0755u);
  ASSERT_TRUE(wait_for_file(log.string() + ".done"));
  EXPECT_EQ(read_lines(log), std::vector<std::string>{path.string()});
  EXPECT_TRUE(wait_for([] { return g_exit_threads.load() == 1; }));
  // The self-update slot keeps its download after the install.
  EXPECT_EQ(slot_state(false).path, path.string());
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(Downloads, UpdateWindowsInstallerGetsSilentUpdateArgumentsAndCanBeStartedTwice) {
  const fs::path log = logs / "installer";
  const std::string script = recording_script(log);
  ASSERT_TRUE(update_begin({{"filename", "Setup.EXE"}}).ok);
  ASSERT_TRUE(update_chunk(base64(script)).ok);
  const fs::path path = tmp / "velko-update" / "Setup.EXE";
  // A downloaded file is not executable by itself; the installer kind is the system's business.
  fs::permissions(path, fs::perms(0755));

  Answer first = update_install();
  ASSERT_TRUE(first.ok) << first.text;
  ASSERT_TRUE(wait_for_file(log.string() + ".done"));
  EXPECT_EQ(read_lines(log), (std::vector<std::string>{path.string(), "/S", "/UPDATE", "/R"}));

  fs::remove(log.string() + ".done");
  Answer second = update_install();
  ASSERT_TRUE(second.ok) << second.text;
  EXPECT_TRUE(wait_for_file(log.string() + ".done"));
  EXPECT_TRUE(wait_for([] { return g_exit_threads.load() == 2; }));
}

TEST_F(Downloads, UpdateDebIsHandedToXdgOpenAndOnlyItsSizeIsCheckedWithoutTotal) {
  fake_program("xdg-open");
  ASSERT_TRUE(update_begin({{"filename", "pkg.deb"}, {"total", nullptr}}).ok);
  ASSERT_TRUE(update_chunk(base64("first part ")).ok);
  ASSERT_TRUE(update_chunk(base64("second part")).ok);
  Answer i = update_install();
  ASSERT_TRUE(i.ok) << i.text;
  ASSERT_TRUE(wait_for_file(logs / "xdg-open.done"));
  const fs::path path = tmp / "velko-update" / "pkg.deb";
  EXPECT_EQ(read_lines(logs / "xdg-open"),
            (std::vector<std::string>{(bin / "xdg-open").string(), path.string()}));
}

TEST_F(Downloads, UpdateInstallerThatCannotStartIsReportedAndEverythingIsKept) {
  ASSERT_TRUE(update_begin({{"filename", "setup.exe"}}).ok);
  ASSERT_TRUE(update_chunk(base64(recording_script(logs / "installer"))).ok);
  Answer failed = update_install();  // not executable
  ASSERT_FALSE(failed.ok);
  EXPECT_TRUE(failed.text.starts_with("Failed to start installer: ")) << failed.text;
  EXPECT_GT(failed.text.size(), std::string("Failed to start installer: ").size());
  EXPECT_EQ(g_exit_threads.load(), 0);

  // The page may try again once the file can run.
  fs::permissions(tmp / "velko-update" / "setup.exe", fs::perms(0755));
  Answer retried = update_install();
  EXPECT_TRUE(retried.ok) << retried.text;
  EXPECT_TRUE(wait_for_file(logs / "installer.done"));
}

TEST_F(Downloads, UpdateInstallReportsIncompleteDownloadBeforeSizeMismatch) {
  EXPECT_EQ(update_install().text, "no download in progress");

  ASSERT_TRUE(update_begin({{"filename", "pkg.deb"}, {"total", 100}}).ok);
  const fs::path path = tmp / "velko-update" / "pkg.deb";
  EXPECT_EQ(update_install().text, "incomplete download");  // empty file

  ASSERT_TRUE(update_chunk(base64("0123456789")).ok);
  fs::resize_file(path, 5);
  EXPECT_EQ(update_install().text, "incomplete download");  // shorter than received
  write_file(path, "0123456789xx");
  EXPECT_EQ(update_install().text, "incomplete download");  // longer than received
  write_file(path, "0123456789");
  EXPECT_EQ(update_install().text, "size mismatch");  // received 10 of 100
  fs::remove(path);
  EXPECT_EQ(update_install().text, "incomplete download");
}

TEST_F(Downloads, UpdateProgressFollowsEverySuccessfulChunkAndNoFailedOne) {
  ASSERT_TRUE(update_begin({{"filename", "a.deb"}}).ok);
  EXPECT_EQ(Json::parse(update_chunk("YWJj").text), 3);
  EXPECT_EQ(update_chunk("YWJj-").text, "bad base64");
  EXPECT_EQ(Json::parse(update_chunk("").text), 3);  // appends nothing, still a chunk

  // A second begin with the same name starts the file and the count over.
  const fs::path path = tmp / "velko-update" / "a.deb";
  ASSERT_TRUE(update_begin({{"filename", "a.deb"}, {"total", 8}}).ok);
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(Json::parse(update_chunk("YQ").text), 1);

  fs::remove(path);
  Answer gone = update_chunk("YWJj");
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.text, "No such file or directory");
  EXPECT_FALSE(fs::exists(path));  // a chunk never creates the file
  EXPECT_EQ(slot_state(false).received, 1u);

  const std::vector<Event> got = events();
  ASSERT_EQ(got.size(), 3u);
  for (const auto& e : got) EXPECT_EQ(e.name, "velko://update-progress");
  EXPECT_EQ(got[0].payload, (Json{{"received", 3}, {"total", 0}, {"percent", -1}}));
  EXPECT_EQ(got[1].payload, (Json{{"received", 3}, {"total", 0}, {"percent", -1}}));
  EXPECT_EQ(got[2].payload, (Json{{"received", 1}, {"total", 8}, {"percent", 13}}));
}

TEST_F(Downloads, ChunkWithoutBeginIsRefusedForBothSlots) {
  EXPECT_EQ(update_chunk("YWJj").text, "no download in progress");
  EXPECT_EQ(dorvik_chunk("YWJj").text, "no download in progress");
  EXPECT_TRUE(events().empty());
}

TEST_F(Downloads, BeginArgumentErrorsChangeNothing) {
  struct Case {
    Json payload;
    std::string key;
  };
  const Case cases[] = {
      {{{"filename", "a.deb"}, {"total", -1}}, "total"},
      {{{"filename", "a.deb"}, {"total", 1.5}}, "total"},
      {{{"filename", "a.deb"}, {"total", "8"}}, "total"},
      {{{"total", 8}}, "filename"},
      {{{"filename", 7}}, "filename"},
      {{{"filename", nullptr}}, "filename"},
  };
  for (const auto& c : cases) {
    Answer u = update_begin(c.payload);
    Answer d = dorvik_begin(c.payload);
    EXPECT_FALSE(u.ok);
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(u.text.starts_with(argument_error_prefix("velko_update_begin", c.key))) << u.text;
    EXPECT_TRUE(d.text.starts_with(argument_error_prefix("velko_dorvik_begin", c.key))) << d.text;
  }
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_FALSE(slot_state(false).path);
  EXPECT_FALSE(slot_state(true).path);
  Answer chunk = call(velko_dorvik::velko_dorvik_chunk, "velko_dorvik_chunk", {{"data", nullptr}});
  EXPECT_TRUE(chunk.text.starts_with(argument_error_prefix("velko_dorvik_chunk", "data")));
}

TEST_F(Downloads, BeginWithNullTotalStoresZero) {
  ASSERT_TRUE(update_begin({{"filename", "a.deb"}, {"total", nullptr}}).ok);
  EXPECT_EQ(slot_state(false).total, 0u);
  ASSERT_TRUE(dorvik_begin({{"filename", "a.deb"}, {"total", 18446744073709551615u}}).ok);
  EXPECT_EQ(slot_state(true).total, UINT64_MAX);
}

TEST_F(Downloads, BadNamesAreRefusedBeforeAnyDirectoryIsMade) {
  EXPECT_EQ(update_begin({{"filename", "downloads/"}}).text, "bad installer name");
  EXPECT_EQ(dorvik_begin({{"filename", ".deb"}}).text, "unsupported installer kind");
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(Downloads, ADownloadDirectoryThatIsNotPrivateIsRefusedWithoutCreatingAFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a directory to another user";
  struct Case {
    std::string what;
    std::function<void(const fs::path& dir)> spoil;
    bool says_not_private;
  };
  const Case cases[] = {
      {"owned by another user",
       [](const fs::path& d) { ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0); }, true},
      {"group-writable", [](const fs::path& d) { fs::permissions(d, fs::perms(0770)); }, true},
      {"writable by others", [](const fs::path& d) { fs::permissions(d, fs::perms(0703)); }, true},
      {"a symbolic link",
       [this](const fs::path& d) {
         fs::rename(d, root / "elsewhere");
         fs::create_directory_symlink(root / "elsewhere", d);
       },
       true},
      {"a regular file",
       [this](const fs::path& d) {
         fs::rename(d, root / "elsewhere");
         write_file(d, "");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp);
    fs::remove_all(root / "elsewhere");
    ASSERT_TRUE(dorvik_begin({{"filename", "first.deb"}}).ok);
    const fs::path dir = tmp / "velko-dorvik";
    const std::string held = (dir / "first.deb").string();
    c.spoil(dir);

    Answer r = dorvik_begin({{"filename", "second.deb"}});
    EXPECT_FALSE(r.ok);
    if (c.says_not_private) {
      EXPECT_NE(r.text.find("download directory is not private"), std::string::npos) << r.text;
    }
    EXPECT_FALSE(fs::exists(dir / "second.deb"));
    EXPECT_FALSE(fs::exists(root / "elsewhere" / "second.deb"));
    EXPECT_EQ(slot_state(true).path, held);
  }
}

TEST_F(Downloads, AFileLinkInTheDownloadDirectoryIsNotWrittenThrough) {
  ASSERT_TRUE(dorvik_begin({{"filename", "a.deb"}}).ok);
  write_file(root / "target", "keep");
  fs::remove(tmp / "velko-dorvik" / "a.deb");
  fs::create_symlink(root / "target", tmp / "velko-dorvik" / "a.deb");
  EXPECT_FALSE(dorvik_begin({{"filename", "a.deb"}}).ok);
  EXPECT_FALSE(dorvik_chunk("YWJj").ok);
  EXPECT_EQ(read_file(root / "target"), "keep");
}

TEST_F(Downloads, CommandsOnAPoisonedSlotAnswerStatePoisoned) {
  for (velko_app::DownloadSlot* slot :
       {&app->state<velko_app::update_slot>()->slot, &app->state<velko_app::dorvik_slot>()->slot}) {
    try {
      auto g = slot->lock();
      throw std::runtime_error("failed while holding the slot");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_EQ(update_begin({{"filename", "a.deb"}}).text, "state poisoned");
  EXPECT_EQ(update_chunk("YWJj").text, "state poisoned");
  EXPECT_EQ(update_install().text, "state poisoned");
  EXPECT_EQ(dorvik_begin({{"filename", "a.deb"}}).text, "state poisoned");
  EXPECT_EQ(dorvik_chunk("YWJj").text, "state poisoned");
  EXPECT_EQ(dorvik_cancel().text, "state poisoned");
  EXPECT_EQ(dorvik_install().text, "state poisoned");
  EXPECT_TRUE(events().empty());
}

TEST_F(Downloads, CommandsWithoutARegisteredSlotAnswerAnError) {
  app.emplace(shell::App::headless({}, nullptr));
  EXPECT_EQ(update_begin({{"filename", "a.deb"}}).text, velko_app::SLOT_MISSING);
  EXPECT_EQ(dorvik_chunk("YWJj").text, velko_app::SLOT_MISSING);
  EXPECT_EQ(dorvik_install().text, velko_app::SLOT_MISSING);
}

TEST_F(Downloads, ExitThreadEndsTheProcessItselfWhenTheEventLoopIsGone) {
  std::optional<int> ended_with;
  // A headless application has no event loop, so the exit request cannot be delivered.
  velko_app::exit_after_installer_thread(*app, std::chrono::milliseconds(0),
                                         [&](int code) { ended_with = code; });
  EXPECT_EQ(ended_with, 0);
}

// ---- store ----

TEST_F(Downloads, StoreAppImageIsCopiedIntoApplicationsAndTheSlotEmptied) {
  const std::string content = "appimage bytes \x01\x02\xFF";
  const fs::path download = store_download("Tool-1.0.AppImage", content, content.size());
  ASSERT_TRUE(fs::exists(download));

  Answer r = dorvik_install();
  ASSERT_TRUE(r.ok) << r.text;
  const fs::path dest = home / "Applications" / "Tool-1.0.AppImage";
  EXPECT_EQ(r.text, Json({{"exit", 0}, {"path", dest.string()}}).dump());
  EXPECT_TRUE(r.text.starts_with("{\"exit\":0,\"path\":"));
  EXPECT_EQ(read_file(dest), content);
  EXPECT_EQ(mode_of(dest), 0755u);
  EXPECT_FALSE(fs::exists(download));

  EXPECT_EQ(dorvik_chunk("YWJj").text, "no download in progress");
  EXPECT_EQ(dorvik_install().text, "no download in progress");
}

TEST_F(Downloads, StoreAppImageReplacesAnInstalledFileOfTheSameName) {
  fs::create_directories(home / "Applications");
  write_file(home / "Applications" / "App.AppImage", "an older and longer version");
  fs::permissions(home / "Applications" / "App.AppImage", fs::perms(0600));
  store_download("App.AppImage", "new");
  ASSERT_TRUE(dorvik_install().ok);
  EXPECT_EQ(read_file(home / "Applications" / "App.AppImage"), "new");
  EXPECT_EQ(mode_of(home / "Applications" / "App.AppImage"), 0755u);
}

TEST_F(Downloads, StoreInstallWayFollowsNameAndKind) {
  fake_program("pkexec");
  struct Case {
    std::string name;
    Json kind;
    std::string way;  // "appimage", "deb" or the error text
  };
  const Case cases[] = {
      {"x.AppImage", nullptr, "appimage"},
      {"x.APPIMAGE", "deb", "appimage"},
      {"pkg.deb", "AppImage", "appimage"},
      {"setup.exe", "aPpImAgE", "appimage"},
      {"pkg.deb", nullptr, "deb"},
      {"pkg.deb", "appimage2", "deb"},
      {"pkg.deb", "", "deb"},
      {"setup.exe", nullptr, "unknown package kind"},
      {"setup.msi", "appimag", "unknown package kind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " kind " + c.kind.dump());
    fs::remove_all(home / "Applications");
    fs::remove(logs / "pkexec");
    const fs::path download = store_download(c.name, "content");
    Json payload = Json::object();
    if (!c.kind.is_null()) payload["kind"] = c.kind;
    Answer r = dorvik_install(payload);
    if (c.way == "appimage") {
      ASSERT_TRUE(r.ok) << r.text;
      EXPECT_EQ(Json::parse(r.text)["path"], (home / "Applications" / c.name).string());
      EXPECT_EQ(mode_of(home / "Applications" / c.name), 0755u);
      EXPECT_FALSE(fs::exists(download));
    } else if (c.way == "deb") {
      ASSERT_TRUE(r.ok) << r.text;
      EXPECT_EQ(r.text, "{\"exit\":0}");
      EXPECT_TRUE(fs::exists(logs / "pkexec"));
      EXPECT_FALSE(fs::exists(download));
    } else {
      EXPECT_EQ(r.text, c.way);
      EXPECT_TRUE(fs::exists(download));  // nothing matched: the download stays
    }
    EXPECT_FALSE(slot_state(true).path);
  }
}

TEST_F(Downloads, StorePackageToolExitCodeIsRepliedAndTheDownloadDeleted) {
  fake_program("pkexec", "exit 100");
  const fs::path download = store_download("pkg.deb", "debian package", 14);
  Answer r = dorvik_install();
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "{\"exit\":100}");
  EXPECT_EQ(read_lines(logs / "pkexec"),
            (std::vector<std::string>{(bin / "pkexec").string(), "apt-get", "install", "-y",
                                      download.string()}));
  EXPECT_FALSE(fs::exists(download));
  EXPECT_FALSE(slot_state(true).path);
}

TEST_F(Downloads, StorePackageToolEndedBySignalGivesMinusOne) {
  fake_program("pkexec", "kill -9 $$");
  store_download("pkg.deb", "debian package");
  EXPECT_EQ(dorvik_install().text, "{\"exit\":-1}");
}

TEST_F(Downloads, StorePackageToolThatCannotStartKeepsTheDownload) {
  ::setenv("PATH", bin.c_str(), 1);  // no pkexec anywhere
  const fs::path download = store_download("pkg.deb", "debian package");
  Answer r = dorvik_install();
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.text.empty());
  EXPECT_TRUE(fs::exists(download));
  EXPECT_FALSE(slot_state(true).path);
}

TEST_F(Downloads, StoreAppImageWithoutHomeFailsAndKeepsTheDownload) {
  const fs::path download = store_download("App.AppImage", "bytes");
  ::unsetenv("HOME");
  EXPECT_EQ(dorvik_install().text, "no home");
  EXPECT_TRUE(fs::exists(download));
  EXPECT_FALSE(slot_state(true).path);
}

TEST_F(Downloads, StoreIncompleteDownloadsAreDeleted) {
  struct Case {
    std::string what;
    std::optional<uint64_t> total;
    std::string content;
    std::function<void(const fs::path&)> after;
  };
  const Case cases[] = {
      {"no chunk at all", std::nullopt, "", nullptr},
      {"99 of 100 bytes", 100, std::string(99, 'x'), nullptr},
      {"file shortened", std::nullopt, "abcdef", [](const fs::path& p) { fs::resize_file(p, 2); }},
      {"file removed", std::nullopt, "abcdef", [](const fs::path& p) { fs::remove(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json begin{{"filename", "App.AppImage"}};
    if (c.total) begin["total"] = *c.total;
    Answer b = dorvik_begin(begin);
    ASSERT_TRUE(b.ok);
    const fs::path download = Json::parse(b.text).get<std::string>();
    if (!c.content.empty()) {
      ASSERT_TRUE(dorvik_chunk(base64(c.content)).ok);
    }
    if (c.after) c.after(download);
    EXPECT_EQ(dorvik_install().text, "incomplete download");
    EXPECT_FALSE(fs::exists(download));
    EXPECT_FALSE(slot_state(true).path);
    EXPECT_FALSE(fs::exists(home / "Applications" / "App.AppImage"));
  }
}

TEST_F(Downloads, StoreCancelDeletesTheDownloadAndEmptiesTheSlot) {
  EXPECT_EQ(dorvik_cancel().text, "null");
  const fs::path download = store_download("App.AppImage", "partial", 100);
  Answer r = dorvik_cancel();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text, "null");
  EXPECT_FALSE(fs::exists(download));
  const velko_app::DownloadState st = slot_state(true);
  EXPECT_FALSE(st.path);
  EXPECT_EQ(st.total, 0u);
  EXPECT_EQ(st.received, 0u);
  EXPECT_EQ(dorvik_install().text, "no download in progress");
}

TEST_F(Downloads, InstalledListsAppImagesInDirectoryOrder) {
  EXPECT_EQ(dorvik_installed().text, "[]");  // no Applications directory
  const fs::path apps = home / "Applications";
  fs::create_directories(apps);
  for (const char* f : {"Tool-1.2.3-x86_64.AppImage", "tool.appimage", "notes.txt", "pkg.deb",
                        "b-2.AppImage", "a.AppImage"}) {
    write_file(apps / f, "x");
  }
  fs::create_directory(apps / "Dir.AppImage");

  std::vector<std::string> expected_order;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(apps.c_str()), ::closedir);
    while (dirent* e = ::readdir(d.get())) {
      std::string n = e->d_name;
      if (velko::ascii_lower(n).ends_with(".appimage")) expected_order.push_back(n);
    }
  }
  Answer r = dorvik_installed();
  ASSERT_TRUE(r.ok) << r.text;
  Json list = Json::parse(r.text);
  ASSERT_EQ(list.size(), expected_order.size());
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]["key"], expected_order[i]);
  for (const Json& item : list) {
    if (item["key"] == "Tool-1.2.3-x86_64.AppImage") {
      EXPECT_EQ(item, (Json{{"key", "Tool-1.2.3-x86_64.AppImage"},
                            {"location", (apps / "Tool-1.2.3-x86_64.AppImage").string()},
                            {"name", "Tool-1.2.3-x86_64"},
                            {"version", "1.2.3"}}));
    }
  }
  EXPECT_NE(r.text.find("{\"key\":\"Tool-1.2.3-x86_64.AppImage\",\"location\":"),
            std::string::npos);

  ::unsetenv("HOME");
  EXPECT_EQ(dorvik_installed().text, "[]");
}

TEST_F(Downloads, LaunchStartsAnInstalledProgramByItsUnquotedPath) {
  fake_program("velko-tool");
  const fs::path tool = bin / "velko-tool";
  Answer r = dorvik_launch({{"path", "\"" + tool.string() + "\""}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  ASSERT_TRUE(wait_for_file(logs / "velko-tool.done"));
  EXPECT_EQ(read_lines(logs / "velko-tool"), std::vector<std::string>{tool.string()});
}

TEST_F(Downloads, LaunchRefusesForeignMissingAndUnstartablePaths) {
  fake_program("tool");  // exists and runs, but names no maker
  fs::create_directories(root / "Velko-Folder");
  EXPECT_EQ(dorvik_launch({{"path", (bin / "tool").string()}}).text, "not a Velko program");
  EXPECT_EQ(dorvik_launch({{"path", (root / "VELKO-missing").string()}}).text, "not installed");
  Answer dir = dorvik_launch({{"path", (root / "Velko-Folder").string()}});
  EXPECT_FALSE(dir.ok);
  EXPECT_FALSE(dir.text.empty());
  EXPECT_TRUE(dorvik_launch({{"path", 3}})
                  .text.starts_with(argument_error_prefix("velko_dorvik_launch", "path")));
  // Give a wrongly started "tool" every chance to leave its mark before looking.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(logs / "tool.done"));
}

}  // namespace
