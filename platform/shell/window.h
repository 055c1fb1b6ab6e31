// Handles to the shell's windows. A Window names one web-view window by label and id; every
// request on it may be made from any thread: off the main thread it is carried to the GTK main
// thread and the caller waits for the answer. A request on a window that is gone fails with
// "window not found".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/result.h"

typedef struct _WebKitWebView WebKitWebView;

namespace shell {

namespace detail {
class Core;
}

using velko::Result;
using velko::Status;

class Window {
 public:
  Window(std::shared_ptr<detail::Core> core, uint64_t id, std::string label)
      : m_core(std::move(core)), m_id(id), m_label(std::move(label)) {}

  const std::string& label() const { return m_label; }
  uint64_t id() const { return m_id; }

  // The current page address: the last committed document's address (or its same-document
  // update), never an address that is still loading.
  Result<std::string> url() const;
  Status show() const;
  Status hide() const;
  Status focus() const;
  Status close() const;
  Status set_decorated(bool on) const;
  Status maximize() const;
  Status unmaximize() const;
  Status set_fullscreen(bool on) const;
  // Inner size in logical pixels.
  Status resize(double width, double height) const;
  Status center() const;
  Status navigate(const std::string& address) const;
  // Starts clearing every kind of website data of the window's session; done runs on the main
  // thread once it is gone (or with the failure). The request's own failure is the result, and
  // then done is never called.
  Status clear_browsing_data(std::function<void(Status)> done) const;
  Status with_webview(std::function<void(WebKitWebView*)> fn) const;

  // Queries for the shell's core commands and for tests.
  Result<std::string> title() const;
  struct State {
    bool visible, focused, maximized, fullscreen, decorated, resizable, minimized;
    int width, height;  // inner size, logical pixels
    int x, y;
  };
  Result<State> state() const;
  Status toggle_maximize() const;

  // Runs fn on the main thread each time the window gains the input focus, for the window's life.
  Status on_focus_gained(std::function<void()> fn) const;

 private:
  std::shared_ptr<detail::Core> m_core;
  uint64_t m_id;
  std::string m_label;
};

struct WindowBuilder {
  struct External {
    std::string url;
  };
  struct Local {
    std::string path;  // path of an embedded page, e.g. "index.html"
  };
  std::string label;
  std::variant<External, Local> page = Local{"index.html"};
  std::string title;
  double width = 800, height = 600;
  std::optional<std::pair<double, double>> min_size;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  // The shell's own drag-and-drop handling of the web view; off leaves drops to the page.
  bool drag_drop_handler = true;
  // When not 0, building fails while this many windows are open: checked on the main thread
  // together with the new window's creation, so two requests in flight cannot both pass it.
  std::size_t max_windows = 0;
  // Scripts run in the main frame of every page, before the page's own scripts.
  std::vector<std::string> init_scripts;
};

}  // namespace shell
