// Installed store programs: the listing of $HOME/Applications (a runtime task, read on the
// blocking pool) and the launch of an installed program (main thread, only starts it).
#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/base/fd.h"
#include "platform/base/glib_ptr.h"
#include "platform/base/process.h"
#include "platform/base/text.h"
#include "src/dorvik/commands.h"
#include "src/dorvik/dorvik.h"

namespace velko_dorvik {
namespace {

constexpr std::string_view APPIMAGE_SUFFIX = ".AppImage";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string installed_name(std::string_view file_name) {
  while (file_name.ends_with(APPIMAGE_SUFFIX)) file_name.remove_suffix(APPIMAGE_SUFFIX.size());
  return std::string(file_name);
}

std::string installed_version(std::string_view file_name) {
  std::size_t i = 0;
  while (i < file_name.size()) {
    std::size_t end = i;
    while (end < file_name.size() && (is_digit(file_name[end]) || file_name[end] == '.')) ++end;
    std::string_view piece = file_name.substr(i, end - i);
    if (!piece.empty() && is_digit(piece.front()) && piece.find('.') != std::string_view::npos) {
      while (piece.ends_with('.')) piece.remove_suffix(1);
      return std::string(piece);
    }
    i = end + 1;  // past the separating character
  }
  return {};
}

shell::Json velko_dorvik_installed_blocking() {
  shell::Json list = shell::Json::array();
  auto apps = applications_dir();
  if (!apps) return list;
  velko::UniqueDir dir(::opendir(apps->c_str()));
  if (!dir) return list;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    // The end and a read error alike end the listing with what was found so far.
    if (!entry) break;
    std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    std::string fname = velko::lossy_utf8(raw);
    if (!velko::ascii_lower(fname).ends_with(".appimage")) continue;
    shell::Json item = shell::Json::object();
    item["key"] = fname;
    item["location"] = velko::lossy_utf8(*apps + "/" + std::string(raw));
    item["name"] = installed_name(fname);
    item["version"] = installed_version(fname);
    list.push_back(std::move(item));
  }
  return list;
}

runtime::Task velko_dorvik_installed(shell::Invoke call) {
  auto body = [] { return velko_dorvik_installed_blocking(); };
  auto done = co_await runtime::blocking(body);
  if (!done) {
    call.reply.error(done.error());
  } else {
    call.reply.ok(done.value());
  }
}

std::string strip_outer_quotes(std::string_view path) {
  while (path.starts_with('"')) path.remove_prefix(1);
  while (path.ends_with('"')) path.remove_suffix(1);
  return std::string(path);
}

bool has_maker_word(std::string_view path) {
  // Up to a NUL byte, like every file-system call that gets this path.
  std::string text = velko::lossy_utf8(path.substr(0, path.find('\0')));
  velko::GCharPtr lower(g_utf8_strdown(text.c_str(), -1));
  std::string_view test(lower.get());
  return test.find("velko") != std::string_view::npos ||
         test.find("\u0648\u0644\u06A9\u0648") != std::string_view::npos;
}

void velko_dorvik_launch(shell::Invoke& call) {
  shell::Args args(call);
  std::string path = args.required_string("path");
  if (!args) return;

  std::string p = strip_outer_quotes(path);
  if (!has_maker_word(p)) return call.reply.error("not a Velko program");
  struct stat st {};
  // No file's name holds a NUL byte.
  if (p.find('\0') != std::string::npos || ::stat(p.c_str(), &st) != 0) {
    return call.reply.error("not installed");
  }

  // Started by its own path (never looked up on PATH, never through a shell), with our
  // environment, working directory and streams; it runs on by itself.
  proc::Options options;
  options.search_path = false;
  if (auto started = proc::start_detached({p}, options); !started) {
    return call.reply.error(started.error());
  }
  call.reply.ok(shell::Json());
}

}  // namespace velko_dorvik
