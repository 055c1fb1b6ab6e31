// The self-update and store commands end to end through their command functions, against real
// files in a private temporary tree and fake outside programs (xdg-open, pkexec, installers) on a
// private PATH that record how they were started.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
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
#include "src/dorvik/commands.h"
#include "src/dorvik/dorvik.h"
#include "src/downloads/commands.h"
#include "src/downloads/download_slot.h"
#include "src/downloads/update.h"
#include "tests/support/command_calls.h"
#include "tests/support/fake_programs.h"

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

bool wait_for_file(const fs::path& p) {
  return velko_test::wait_until([&] { return fs::exists(p); });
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
    shell::Invoke invoke = velko_test::make_call(
        name, std::move(payload),
        [&](Answer a) {
          ++answers;
          answer = std::move(a);
        },
        *app);
    command(invoke);
    EXPECT_EQ(answers, 1) << name << " must answer exactly once before it returns";
    return answer;
  }

  // Starts an asynchronous command and hands back its answer to come.
  std::future<Answer> start_async(runtime::Task (*command)(shell::Invoke), const std::string& name,
                                  Json payload) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    command(velko_test::make_call(
        name, std::move(payload), [promise](Answer a) { promise->set_value(std::move(a)); }, *app));
    return future;
  }

  static Answer wait_answer(std::future<Answer>& future, const std::string& name) {
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << " never answered";
      return {};
    }
    return future.get();
  }

  Answer call_async(runtime::Task (*command)(shell::Invoke), const std::string& name,
                    Json payload) {
    auto future = start_async(command, name, std::move(payload));
    return wait_answer(future, name);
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
  std::future<Answer> start_dorvik_install(Json payload = Json::object()) {
    return start_async(velko_dorvik::velko_dorvik_install, "velko_dorvik_install",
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

  // The path of the download a slot holds, or none.
  std::optional<std::string> slot_path(bool store) {
    const velko_app::DownloadState st = slot_state(store);
    if (!st.download) return std::nullopt;
    return st.download->path();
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

fs::path path_of(const Answer& begin) {
  return begin.ok ? fs::path(Json::parse(begin.text).get<std::string>()) : fs::path();
}

// Every entry of that name anywhere under dir (links are not followed).
std::vector<fs::path> find_named(const fs::path& dir, const std::string& name) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().filename() == name) found.push_back(it->path());
  }
  return found;
}

// A started download runs from its own directory through a descriptor, so a script sees that
// path as its $0; the file name is still the download's.
void expect_started(const std::vector<std::string>& lines, const fs::path& download,
                    const std::vector<std::string>& args) {
  ASSERT_EQ(lines.size(), args.size() + 1);
  EXPECT_TRUE(lines[0].ends_with("/" + download.filename().string())) << lines[0];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), args);
}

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
  const fs::path path = path_of(b);
  EXPECT_EQ(path.filename(), "MyTool.AppImage");
  EXPECT_EQ(path.parent_path().parent_path(), tmp / "velko-update");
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
  expect_started(read_lines(log), path, {});
  EXPECT_TRUE(velko_test::wait_until([] { return g_exit_threads.load() == 1; }));
  // The self-update slot keeps its download after the install.
  EXPECT_EQ(slot_path(false), path.string());
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(Downloads, UpdateWindowsInstallerGetsSilentUpdateArgumentsAndCanBeStartedTwice) {
  const fs::path log = logs / "installer";
  const std::string script = recording_script(log);
  const fs::path path = path_of(update_begin({{"filename", "Setup.EXE"}}));
  ASSERT_TRUE(update_chunk(base64(script)).ok);
  // A downloaded file is not executable by itself; the installer kind is the system's business.
  fs::permissions(path, fs::perms(0755));

  Answer first = update_install();
  ASSERT_TRUE(first.ok) << first.text;
  ASSERT_TRUE(wait_for_file(log.string() + ".done"));
  expect_started(read_lines(log), path, {"/S", "/UPDATE", "/R"});

  fs::remove(log.string() + ".done");
  Answer second = update_install();
  ASSERT_TRUE(second.ok) << second.text;
  EXPECT_TRUE(wait_for_file(log.string() + ".done"));
  EXPECT_TRUE(velko_test::wait_until([] { return g_exit_threads.load() == 2; }));
}

TEST_F(Downloads, UpdateDebIsHandedToXdgOpenAndOnlyItsSizeIsCheckedWithoutTotal) {
  fake_program("xdg-open");
  const fs::path path = path_of(update_begin({{"filename", "pkg.deb"}, {"total", nullptr}}));
  ASSERT_TRUE(update_chunk(base64("first part ")).ok);
  ASSERT_TRUE(update_chunk(base64("second part")).ok);
  Answer i = update_install();
  ASSERT_TRUE(i.ok) << i.text;
  ASSERT_TRUE(wait_for_file(logs / "xdg-open.done"));
  EXPECT_EQ(read_lines(logs / "xdg-open"),
            (std::vector<std::string>{(bin / "xdg-open").string(), path.string()}));
}

TEST_F(Downloads, UpdateInstallerThatCannotStartIsReportedAndEverythingIsKept) {
  const fs::path path = path_of(update_begin({{"filename", "setup.exe"}}));
  ASSERT_TRUE(update_chunk(base64(recording_script(logs / "installer"))).ok);
  Answer failed = update_install();  // not executable
  ASSERT_FALSE(failed.ok);
  EXPECT_TRUE(failed.text.starts_with("Failed to start installer: ")) << failed.text;
  EXPECT_GT(failed.text.size(), std::string("Failed to start installer: ").size());
  // The error names the download by its path, not by the descriptor it was started through.
  EXPECT_NE(failed.text.find(path.string()), std::string::npos) << failed.text;
  EXPECT_EQ(g_exit_threads.load(), 0);

  // The page may try again once the file can run.
  fs::permissions(path, fs::perms(0755));
  Answer retried = update_install();
  EXPECT_TRUE(retried.ok) << retried.text;
  EXPECT_TRUE(wait_for_file(logs / "installer.done"));
}

TEST_F(Downloads, UpdateInstallReportsIncompleteDownloadBeforeSizeMismatch) {
  EXPECT_EQ(update_install().text, "no download in progress");

  const fs::path path = path_of(update_begin({{"filename", "pkg.deb"}, {"total", 100}}));
  ASSERT_FALSE(path.empty());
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

  // A second begin with the same name starts a new file and the count over.
  const fs::path path = path_of(update_begin({{"filename", "a.deb"}, {"total", 8}}));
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
  EXPECT_FALSE(slot_path(false));
  EXPECT_FALSE(slot_path(true));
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
  auto own_directories = [this] {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.path().filename().string().starts_with("dl.")) ++n;
    }
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tmp);
    fs::remove_all(root / "elsewhere");
    const std::string held = path_of(dorvik_begin({{"filename", "first.deb"}}));
    ASSERT_FALSE(held.empty());
    const fs::path dir = tmp / "velko-dorvik";
    c.spoil(dir);

    Answer r = dorvik_begin({{"filename", "second.deb"}});
    EXPECT_FALSE(r.ok);
    if (c.says_not_private) {
      EXPECT_NE(r.text.find("download directory is not private"), std::string::npos) << r.text;
    }
    EXPECT_EQ(find_named(root, "second.deb"), std::vector<fs::path>{});
    EXPECT_EQ(own_directories(), 1u);  // the first download's alone
    EXPECT_EQ(slot_path(true), held);
  }
}

TEST_F(Downloads, AFileLinkInTheDownloadDirectoryIsNotWrittenThrough) {
  const fs::path first = path_of(dorvik_begin({{"filename", "a.deb"}}));
  write_file(root / "target", "keep");
  fs::remove(first);
  fs::create_symlink(root / "target", first);
  EXPECT_FALSE(dorvik_chunk("YWJj").ok);
  // A new begin of the name makes a file of its own and leaves the link and its target alone.
  const fs::path second = path_of(dorvik_begin({{"filename", "a.deb"}}));
  EXPECT_NE(second, first);
  EXPECT_TRUE(dorvik_chunk("YWJj").ok);
  EXPECT_EQ(read_file(second), "abc");
  EXPECT_EQ(read_file(root / "target"), "keep");
  EXPECT_TRUE(fs::is_symlink(first));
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
    EXPECT_FALSE(slot_path(true));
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
  EXPECT_FALSE(slot_path(true));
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
  EXPECT_FALSE(slot_path(true));
}

TEST_F(Downloads, StoreAppImageWithoutHomeFailsAndKeepsTheDownload) {
  const fs::path download = store_download("App.AppImage", "bytes");
  ::unsetenv("HOME");
  EXPECT_EQ(dorvik_install().text, "no home");
  EXPECT_TRUE(fs::exists(download));
  EXPECT_FALSE(slot_path(true));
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
    EXPECT_FALSE(slot_path(true));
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
  EXPECT_FALSE(st.download);
  EXPECT_EQ(st.total, 0u);
  EXPECT_EQ(st.received, 0u);
  EXPECT_EQ(dorvik_install().text, "no download in progress");
}

// A package tool that stands in for the password prompt: it waits until the test lets it go,
// then records the package it was handed and what that file held at that moment.
TEST_F(Downloads, AStoreBeginWhileAnInstallWaitsGetsAFileOfItsOwn) {
  const fs::path go = root / "go";
  write_file(bin / "pkexec", "#!/bin/sh\n: > '" + (logs / "waiting").string() + "'\n" +
                                 "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done\n" +
                                 "printf '%s %s\\n' \"$4\" \"$(cat \"$4\")\" >> '" +
                                 (logs / "pkexec").string() + "'\n");
  fs::permissions(bin / "pkexec", fs::perms(0755));

  const fs::path first = store_download("x.deb", "FIRST-PACKAGE");
  auto first_install = start_dorvik_install();
  ASSERT_TRUE(wait_for_file(logs / "waiting"));

  // A cancel of a later download of the same name deletes that one only.
  const fs::path cancelled = store_download("x.deb", "CANCELLED");
  EXPECT_NE(cancelled, first);
  ASSERT_TRUE(dorvik_cancel().ok);
  EXPECT_FALSE(fs::exists(cancelled));
  EXPECT_EQ(read_file(first), "FIRST-PACKAGE");

  const fs::path second = store_download("x.deb", "SECOND");
  EXPECT_NE(second, first);
  EXPECT_EQ(second.filename(), "x.deb");
  EXPECT_EQ(read_file(first), "FIRST-PACKAGE");
  write_file(go, "");
  Answer r1 = wait_answer(first_install, "first install");
  EXPECT_EQ(r1.text, "{\"exit\":0}");
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(read_file(second), "SECOND");  // the first install deleted only its own file

  Answer r2 = dorvik_install();
  EXPECT_EQ(r2.text, "{\"exit\":0}");
  EXPECT_EQ(
      read_lines(logs / "pkexec"),
      (std::vector<std::string>{first.string() + " FIRST-PACKAGE", second.string() + " SECOND"}));
  EXPECT_FALSE(fs::exists(second));
  // Each download's own directory goes with its file.
  EXPECT_TRUE(fs::is_empty(tmp / "velko-dorvik"));
}

TEST_F(Downloads, ASecondUpdateBeginOfTheSameNameLeavesTheFirstFileAlone) {
  Answer b1 = update_begin({{"filename", "a.AppImage"}});
  ASSERT_TRUE(update_chunk(base64("first")).ok);
  Answer b2 = update_begin({{"filename", "a.AppImage"}});
  ASSERT_TRUE(b1.ok && b2.ok);
  const fs::path p1 = Json::parse(b1.text).get<std::string>();
  const fs::path p2 = Json::parse(b2.text).get<std::string>();
  EXPECT_NE(p1, p2);
  EXPECT_EQ(p2.filename(), "a.AppImage");
  EXPECT_EQ(read_file(p1), "first");
  EXPECT_EQ(fs::file_size(p2), 0u);
  // Every download directory is private, the slot's and each download's own.
  EXPECT_EQ(mode_of(p2.parent_path()), 0700u);
  EXPECT_EQ(mode_of(p2.parent_path().parent_path()), 0700u);
}

TEST_F(Downloads, AnInstallRacingABeginOfTheSameNameNeverInstallsTheWrongFile) {
  std::string content(8 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
  const std::string data = base64(content);
  const fs::path dest = home / "Applications" / "Race.AppImage";
  for (int run = 0; run < 12; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    fs::remove(dest);
    ASSERT_TRUE(dorvik_begin({{"filename", "Race.AppImage"}, {"total", content.size()}}).ok);
    ASSERT_TRUE(dorvik_chunk(data).ok);
    auto install = start_dorvik_install();
    Answer again = dorvik_begin({{"filename", "Race.AppImage"}});
    ASSERT_TRUE(again.ok);
    const fs::path second = Json::parse(again.text).get<std::string>();
    Answer r = wait_answer(install, "install");
    // An empty chunk tells whether the slot still holds a download.
    const bool slot_holds_one = dorvik_chunk("").ok;
    if (r.ok) {
      // The install took the full download before the begin: it installs exactly that, and the
      // begin's new download is left as it is.
      EXPECT_EQ(fs::file_size(dest), content.size());
      EXPECT_TRUE(read_file(dest) == content) << "the installed bytes differ";
      EXPECT_TRUE(slot_holds_one);
      EXPECT_TRUE(fs::exists(second));
    } else {
      // Only when the begin came first: the install took the new, empty download.
      EXPECT_EQ(r.text, "incomplete download");
      EXPECT_FALSE(fs::exists(dest));
      EXPECT_FALSE(slot_holds_one) << "the install failed on a download it did not take";
    }
    ASSERT_TRUE(dorvik_cancel().ok);
  }
}

TEST_F(Downloads, StoreAppImageReplacesAProgramThatIsRunning) {
  const fs::path apps = home / "Applications";
  fs::create_directories(apps);
  const fs::path running = apps / "Run.AppImage";
  fs::copy_file("/bin/sleep", running);
  fs::permissions(running, fs::perms(0755));
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(running.c_str(), running.c_str(), "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{pid};
  ASSERT_TRUE(velko_test::wait_until([&] {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == running;
  }));

  const fs::path download = store_download("Run.AppImage", "the new version");
  Answer r = dorvik_install();
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(read_file(running), "the new version");
  EXPECT_EQ(mode_of(running), 0755u);
  EXPECT_FALSE(fs::exists(download));
  EXPECT_EQ(std::distance(fs::directory_iterator(apps), {}), 1);
}

// A disk that fills up during the copy: through a file-size limit (always) and through a small
// tmpfs mounted on Applications (when this test may mount one).
TEST_F(Downloads, ACopyThatFailsPartWayLeavesTheInstalledProgramAsItWas) {
  const fs::path apps = home / "Applications";
  const std::string old_version(100 * 1024, 'o');
  const std::string new_version(1 << 20, 'n');
  struct Case {
    std::string what;
    std::string error;
  };
  const Case cases[] = {{"file-size limit", "File too large"},
                        {"full file system", "No space left on device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(apps);
    bool mounted = false;
    if (c.error == "No space left on device") {
      if (::mount("tmpfs", apps.c_str(), "tmpfs", 0, "size=512k,mode=0755") != 0) {
        std::printf("no tmpfs (%s): the full file system case is skipped\n", strerror(errno));
        continue;
      }
      mounted = true;
    }
    write_file(apps / "App.AppImage", old_version);
    fs::permissions(apps / "App.AppImage", fs::perms(0750));
    const fs::path download = store_download("App.AppImage", new_version);

    Answer r;
    if (mounted) {
      r = dorvik_install();
    } else {
      // Past the limit a write fails with EFBIG once SIGXFSZ is ignored.
      struct rlimit saved {};
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
      auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit small = saved;
      small.rlim_cur = 256 * 1024;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      r = dorvik_install();
      ::setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, old_handler);
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, c.error);
    EXPECT_TRUE(read_file(apps / "App.AppImage") == old_version) << "the installed program changed";
    EXPECT_EQ(mode_of(apps / "App.AppImage"), 0750u);
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), {}), 1) << "a temporary file was left";
    EXPECT_TRUE(read_file(download) == new_version);  // a failed copy keeps the download
    if (mounted) {
      ASSERT_EQ(::umount(apps.c_str()), 0);
    }
    fs::remove_all(apps);
  }
}

TEST_F(Downloads, StoreAppImageReplacesALinkInApplicationsInsteadOfItsTarget) {
  fs::create_directories(home / "Applications");
  write_file(root / "victim", "precious");
  fs::permissions(root / "victim", fs::perms(0600));
  fs::create_symlink(root / "victim", home / "Applications" / "App.AppImage");
  store_download("App.AppImage", "new");
  Answer r = dorvik_install();
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(read_file(root / "victim"), "precious");
  EXPECT_EQ(mode_of(root / "victim"), 0600u);
  EXPECT_FALSE(fs::is_symlink(home / "Applications" / "App.AppImage"));
  EXPECT_EQ(read_file(home / "Applications" / "App.AppImage"), "new");
  EXPECT_EQ(mode_of(home / "Applications" / "App.AppImage"), 0755u);
}

// Another user who may rename entries of the directory above TMPDIR swaps the whole temporary
// tree for a copy of their own, with a planted file of the same size under the same path.
TEST_F(Downloads, ADownloadSwappedAfterTheBeginIsNeverUsed) {
  const fs::path shared = root / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(0777));  // writable by all, not sticky
  const fs::path shared_tmp = shared / "tmp";
  ::setenv("TMPDIR", shared_tmp.c_str(), 1);
  fake_program("pkexec");
  fake_program("xdg-open");

  struct Case {
    std::string what;
    std::string name;
  };
  const Case cases[] = {{"self-update", "Tool.AppImage"},
                        {"self-update package", "tool.deb"},
                        {"store AppImage", "Tool.AppImage"},
                        {"store package", "tool.deb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(shared_tmp);
    fs::remove_all(shared / "moved");
    fs::remove_all(home / "Applications");
    for (const char* f : {"real", "real.done", "fake", "fake.done", "pkexec", "xdg-open"}) {
      fs::remove(logs / f);
    }
    const bool update = c.what.starts_with("self-update");
    const std::string real = recording_script(logs / "real");
    const std::string planted = recording_script(logs / "fake");  // of the same size

    Answer b = update ? update_begin({{"filename", c.name}}) : dorvik_begin({{"filename", c.name}});
    ASSERT_TRUE(b.ok) << b.text;
    const fs::path path = Json::parse(b.text).get<std::string>();
    Answer chunk = update ? update_chunk(base64(real)) : dorvik_chunk(base64(real));
    ASSERT_TRUE(chunk.ok) << chunk.text;

    fs::rename(shared_tmp, shared / "moved");
    fs::create_directories(path.parent_path());
    write_file(path, planted);
    fs::permissions(path, fs::perms(0755));

    if (update && c.name.ends_with(".deb")) {
      // "xdg-open" only takes a path; it is not handed one that names another file.
      EXPECT_EQ(update_install().text, "incomplete download");
      EXPECT_FALSE(fs::exists(logs / "xdg-open"));
    } else if (update) {
      Answer r = update_install();
      ASSERT_TRUE(r.ok) << r.text;
      EXPECT_TRUE(wait_for_file(logs / "real.done"));
      EXPECT_FALSE(fs::exists(logs / "fake.done"));
    } else if (c.name.ends_with(".AppImage")) {
      Answer r = dorvik_install();
      ASSERT_TRUE(r.ok) << r.text;
      EXPECT_EQ(read_file(home / "Applications" / c.name), real);
    } else {
      // The package tool only takes a path; it is not handed one that names another file.
      Answer r = dorvik_install();
      EXPECT_EQ(r.text, "incomplete download");
      EXPECT_FALSE(fs::exists(logs / "pkexec"));
    }
    EXPECT_EQ(read_file(path), planted);  // the other user's file is left alone
    fs::remove_all(shared_tmp);
  }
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
