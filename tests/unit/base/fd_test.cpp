#include "platform/base/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fd-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    m_dir_fd = velko::UniqueFd(::open(tmpl, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(m_dir_fd.valid());
  }
  void TearDown() override { fs::remove_all(m_dir); }
  std::string read(const std::string& name) {
    std::ifstream in(m_dir / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::size_t entries() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_dir), {}));
  }
  fs::path m_dir;
  velko::UniqueFd m_dir_fd;
};

TEST_F(FileReplace, ReplacesTheFileAndLeavesNoTemporaryBehind) {
  std::ofstream(m_dir / "marker") << "old contents";
  ASSERT_TRUE(velko::replace_file_at(m_dir_fd.get(), "marker", "new"));
  EXPECT_EQ(read("marker"), "new");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileReplace, ReplacesALinkInsteadOfWritingThroughIt) {
  std::ofstream(m_dir / "victim") << "precious";
  fs::create_symlink(m_dir / "victim", m_dir / "marker");
  ASSERT_TRUE(velko::replace_file_at(m_dir_fd.get(), "marker", "123"));
  EXPECT_EQ(read("victim"), "precious");
  EXPECT_FALSE(fs::is_symlink(m_dir / "marker"));
  EXPECT_EQ(read("marker"), "123");
}

TEST_F(FileReplace, AnUncommittedTemporaryFileIsRemoved) {
  {
    auto temp = velko::TempFileAt::create(m_dir_fd.get(), "part");
    ASSERT_TRUE(temp);
    ASSERT_TRUE(velko::write_all(temp->fd(), "half"));
    EXPECT_EQ(entries(), 1u);
  }
  EXPECT_EQ(entries(), 0u);
}

TEST_F(FileReplace, AFailedRenameKeepsTheOldFileAndRemovesTheTemporary) {
  fs::create_directory(m_dir / "taken");
  std::ofstream(m_dir / "taken" / "inside") << "x";
  // A non-empty directory of that name cannot be replaced by a file.
  auto replaced = velko::replace_file_at(m_dir_fd.get(), "taken", "new");
  ASSERT_FALSE(replaced);
  EXPECT_FALSE(replaced.error().empty());
  EXPECT_TRUE(fs::is_directory(m_dir / "taken"));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FileReplace, CopyAllCopiesEveryByteAcrossBufferBoundaries) {
  std::string bytes;
  for (int i = 0; i < (1 << 20) + 4097; ++i) bytes += static_cast<char>(i * 31 + i / 251);
  std::ofstream(m_dir / "from", std::ios::binary) << bytes;
  velko::UniqueFd from(::openat(m_dir_fd.get(), "from", O_RDONLY | O_CLOEXEC));
  velko::UniqueFd to(::openat(m_dir_fd.get(), "to", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(from && to);
  ASSERT_TRUE(velko::copy_all(from.get(), to.get()));
  EXPECT_TRUE(read("to") == bytes);
  // Reading from a descriptor opened for writing only fails with the system's text.
  auto failed = velko::copy_all(to.get(), from.get());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), velko::errno_text(EBADF));
}

TEST_F(FileReplace, UniqueDirectoriesAreNewPrivateAndOpenedWithoutFollowingLinks) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto name = velko::make_unique_directory_at(m_dir_fd.get(), "dl");
    ASSERT_TRUE(name) << name.error();
    EXPECT_TRUE(name->starts_with("dl."));
    names.insert(*name);
    struct stat st {};
    ASSERT_EQ(::fstatat(m_dir_fd.get(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_TRUE(velko::open_directory_at(m_dir_fd.get(), *name));
  }
  EXPECT_EQ(names.size(), 20u);

  fs::create_directory(m_dir / "real");
  fs::create_directory_symlink(m_dir / "real", m_dir / "link");
  EXPECT_FALSE(velko::open_directory_at(m_dir_fd.get(), "link"));
  EXPECT_TRUE(velko::open_directory((m_dir / "link").string()));  // a named directory may be a link
  auto missing = velko::open_directory_at(m_dir_fd.get(), "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST_F(FileReplace, MakeDirectoriesCreatesMissingParentsAndRefusesAFileOnTheWay) {
  ASSERT_TRUE(velko::make_directories((m_dir / "a" / "b" / "c").string()));
  EXPECT_TRUE(fs::is_directory(m_dir / "a" / "b" / "c"));
  ASSERT_TRUE(velko::make_directories((m_dir / "a" / "b").string() + "/"));  // existing is fine
  std::ofstream(m_dir / "file") << "x";
  auto blocked = velko::make_directories((m_dir / "file" / "d").string());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory");
}

TEST_F(FileReplace, ADirectoryStreamIsClosedOnce) {
  velko::UniqueDir dir(::opendir(m_dir.c_str()));
  ASSERT_TRUE(dir);
  int fd = ::dirfd(dir.get());
  EXPECT_GE(::fcntl(fd, F_GETFD), 0);
  dir.reset();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(ErrnoText, GivesTheSystemsDisplayText) {
  EXPECT_EQ(velko::errno_text(ENOSPC), "No space left on device");
  EXPECT_EQ(velko::errno_text(ETXTBSY), "Text file busy");
}

TEST(TempDir, IsTmpdirUnlessItIsUnsetOrEmpty) {
  const char* saved = std::getenv("TMPDIR");
  std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    const char* tmpdir;  // nullptr: unset
    const char* expected;
  } cases[] = {{"/var/tmp/x", "/var/tmp/x"}, {nullptr, "/tmp"}, {"", "/tmp"}};
  for (const auto& c : cases) {
    if (c.tmpdir) {
      ::setenv("TMPDIR", c.tmpdir, 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(velko::temp_dir(), c.expected) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
  if (restore) {
    ::setenv("TMPDIR", restore->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
