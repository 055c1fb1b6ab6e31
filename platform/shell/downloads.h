// Names for downloads that web content starts: what a page suggests is cut down to one plain
// file name, and a name is chosen that no file in the download directory has yet. Pure; safe on
// any thread. The handling itself (which downloads are kept, where) is in downloads.cpp.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace shell {

// The last path component of the page's suggestion without control characters, leading dots
// (no hidden files) and trailing dots or blanks, at most 200 bytes of whole UTF-8 characters;
// "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// name, else "stem (1).ext", "stem (2).ext", ...: the first for which taken() is false; empty
// when the first 1000 are all taken.
std::string unused_download_name(const std::string& name,
                                 const std::function<bool(const std::string&)>& taken);

}  // namespace shell
