#include "platform/base/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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

TEST(ErrnoText, GivesTheSystemsDisplayText) {
  EXPECT_EQ(velko::errno_text(ENOSPC), "No space left on device");
  EXPECT_EQ(velko::errno_text(ETXTBSY), "Text file busy");
}

}  // namespace
