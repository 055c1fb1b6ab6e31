// Downloads that web content starts. Without a handler the engine saves every one of them into
// the home directory without asking, from any page and any frame: here a download is kept only
// when the window's page is one the access rule admits and the request comes from that page's
// own origin; it goes to the user's download directory under a name no file has yet, and
// everything else is cancelled. Main thread only.
#include "platform/shell/downloads.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>
#include <cerrno>

#include "platform/base/fd.h"
#include "platform/base/glib_ptr.h"
#include "platform/base/text.h"
#include "platform/shell/bridge_route.h"
#include "platform/shell/core.h"

namespace shell {

std::string safe_download_name(std::string_view suggested) {
  std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : velko::lossy_utf8(suggested)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
    name.push_back(c);
  }
  std::size_t first = name.find_first_not_of('.');
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.size() > 200) {
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name.empty() ? std::string("download") : name;
}

std::string unused_download_name(const std::string& name,
                                 const std::function<bool(const std::string&)>& taken) {
  if (!taken(name)) return name;
  std::size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  std::string stem = name.substr(0, dot), ext = name.substr(dot);
  for (int i = 1; i < 1000; ++i) {
    std::string candidate = stem + " (" + std::to_string(i) + ")" + ext;
    if (!taken(candidate)) return candidate;
  }
  return {};
}

namespace detail {
namespace {

// The user's download directory; never the home directory itself.
std::string download_directory() {
  const char* home = g_get_home_dir();
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && home && std::string_view(dir) != home) return dir;
  return std::string(home ? home : "/") + "/Downloads";
}

// A free destination in the download directory, or empty. The engine is told not to overwrite,
// so a file that appears after the choice makes the download fail rather than be replaced.
std::string destination_for(const char* suggested) {
  std::string dir = download_directory();
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return {};
  velko::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return {};
  std::string name = unused_download_name(
      safe_download_name(suggested ? suggested : ""), [&](const std::string& n) {
        struct stat st;
        return fstatat(fd.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
      });
  return name.empty() ? std::string() : dir + "/" + name;
}

bool admitted(Core& core, WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view) return false;
  WindowImpl* w = nullptr;
  for (auto& [id, candidate] : core.windows) {
    if (candidate->view == view) w = candidate.get();
  }
  if (!w) return false;
  WebKitURIRequest* request = webkit_download_get_request(download);
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  PageState page{w->label, w->provisional, w->committed_origin};
  return keep_download(page, w->committed_uri, referrer ? referrer : "", core.manifest.access);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto core = static_cast<std::weak_ptr<Core>*>(data)->lock();
  std::string path = core && admitted(*core, download) ? destination_for(suggested) : std::string();
  if (path.empty()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  velko::GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<Core>*>(data);
  g_signal_connect_data(
      download, "decide-destination", G_CALLBACK(on_decide_destination),
      new std::weak_ptr<Core>(*weak),
      [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<Core>*>(p); },
      static_cast<GConnectFlags>(0));
}

}  // namespace

void handle_downloads(Core& core, WebKitWebContext* context) {
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started),
      new std::weak_ptr<Core>(core.weak_from_this()),
      [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<Core>*>(p); },
      static_cast<GConnectFlags>(0));
}

}  // namespace detail
}  // namespace shell
