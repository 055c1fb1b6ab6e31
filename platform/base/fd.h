// File descriptors and files: an owning descriptor, whole writes, errno display texts, and
// replacing a file through a temporary file and a rename so a reader never sees it half written
// and a link in its place is replaced rather than followed. Safe on any thread.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace velko {

// Owns one descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  explicit operator bool() const { return valid(); }
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int m_fd = -1;
};

// The display text of an operating-system error number ("No space left on device").
std::string errno_text(int error_number);

// Writes every byte, retrying short writes and EINTR; fails with the errno display text.
Status write_all(int fd, std::string_view bytes);

// Reads from_fd to its end and writes everything to to_fd.
Status copy_all(int from_fd, int to_fd);

// Opens a directory for use as the base of *at() calls; the last component may be a link.
Result<UniqueFd> open_directory(const std::string& path);
// Opens the directory name inside dir_fd; a link of that name is refused (ELOOP or ENOTDIR).
Result<UniqueFd> open_directory_at(int dir_fd, std::string_view name);
// Creates a directory "<prefix>.<random>" in dir_fd that did not exist before and gives its name.
Result<std::string> make_unique_directory_at(int dir_fd, std::string_view prefix,
                                             mode_t mode = 0700);

// mkdir -p: creates path and its missing parents with mode 0777 before the umask; existing
// directories (or links to them) are fine.
Status make_directories(const std::string& path);

// The system temporary directory: TMPDIR when set and not empty, else "/tmp".
std::string temp_dir();

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};
// An open directory stream, closed once.
using UniqueDir = std::unique_ptr<DIR, DirClose>;

// A new file in a directory under a name nobody else can have chosen (created exclusively, never
// through a link). Removed again unless commit() renames it over its final name.
class TempFileAt {
 public:
  // Creates "<prefix>.<random>" in dir_fd with the given mode (before the umask).
  static Result<TempFileAt> create(int dir_fd, std::string_view prefix, mode_t mode = 0666);

  TempFileAt(TempFileAt&& other) noexcept;
  TempFileAt& operator=(TempFileAt&&) = delete;
  TempFileAt(const TempFileAt&) = delete;
  TempFileAt& operator=(const TempFileAt&) = delete;
  ~TempFileAt();

  int fd() const { return m_fd.get(); }
  const std::string& name() const { return m_name; }
  // Closes the file and renames it over name in the same directory; a link of that name is
  // replaced, not followed. On failure the temporary file is removed.
  Status commit(std::string_view name);

 private:
  TempFileAt(int dir_fd, UniqueFd fd, std::string name)
      : m_dir_fd(dir_fd), m_fd(std::move(fd)), m_name(std::move(name)) {}
  int m_dir_fd = -1;
  UniqueFd m_fd;
  std::string m_name;  // empty once committed or moved from
};

// Replaces name in dir_fd with bytes, through a temporary file and a rename.
Status replace_file_at(int dir_fd, std::string_view name, std::string_view bytes,
                       mode_t mode = 0666);

}  // namespace velko
