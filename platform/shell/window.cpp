#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/shell/core.h"

namespace shell {

namespace {

// Runs op on the window (main thread) and carries its answer back.
template <class R, class Op>
R with_window(const std::shared_ptr<detail::Core>& core, uint64_t id, Op op) {
  return core->call_main([core, id, op]() -> R {
    auto* w = core->find(id);
    if (!w) return R(velko::err(std::string("window not found")));
    return op(*w);
  });
}

GtkWindow* gwin(detail::WindowImpl& w) { return GTK_WINDOW(w.window); }

}  // namespace

Result<std::string> Window::url() const {
  return with_window<Result<std::string>>(m_core, m_id,
                                          [](detail::WindowImpl& w) -> Result<std::string> {
                                            if (!w.committed_uri.empty()) return w.committed_uri;
                                            // Nothing committed yet: the address being loaded, so a
                                            // window that exists always has one.
                                            const char* uri = webkit_web_view_get_uri(w.view);
                                            return std::string(uri ? uri : "about:blank");
                                          });
}

Status Window::show() const {
  return with_window<Status>(m_core, m_id, [](detail::WindowImpl& w) -> Status {
    gtk_widget_show_all(w.window);
    return {};
  });
}

Status Window::hide() const {
  return with_window<Status>(m_core, m_id, [](detail::WindowImpl& w) -> Status {
    gtk_widget_hide(w.window);
    return {};
  });
}

Status Window::focus() const {
  return with_window<Status>(m_core, m_id, [](detail::WindowImpl& w) -> Status {
    gtk_window_present(gwin(w));
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return {};
  });
}

Status Window::close() const {
  return with_window<Status>(m_core, m_id, [](detail::WindowImpl& w) -> Status {
    gtk_window_close(gwin(w));
    return {};
  });
}

Status Window::set_decorated(bool on) const {
  return with_window<Status>(m_core, m_id, [on](detail::WindowImpl& w) -> Status {
    gtk_window_set_decorated(gwin(w), on);
    return {};
  });
}

Status Window::maximize() const {
  return with_window<Status>(m_core, m_id, [](detail::WindowImpl& w) -> Status {
    gtk_window_maximize(gwin(w));
    return {};
  });
}

Status Window::unmaximize() const {
  return with_window<Status>(m_core, m_id, [](detail::WindowImpl& w) -> Status {
    gtk_window_unmaximize(gwin(w));
    return {};
  });
}

Status Window::set_fullscreen(bool on) const {
  return with_window<Status>(m_core, m_id, [on](detail::WindowImpl& w) -> Status {
    if (on) {
      gtk_window_fullscreen(gwin(w));
    } else {
      gtk_window_unfullscreen(gwin(w));
    }
    return {};
  });
}

Status Window::resize(double width, double height) const {
  return with_window<Status>(m_core, m_id, [width, height](detail::WindowImpl& w) -> Status {
    if (!(width > 0) || !(height > 0)) return velko::err("invalid window size");
    gtk_window_resize(gwin(w), static_cast<int>(width + 0.5), static_cast<int>(height + 0.5));
    return {};
  });
}

Status Window::center() const {
  return with_window<Status>(m_core, m_id, [](detail::WindowImpl& w) -> Status {
    GdkDisplay* display = gtk_widget_get_display(w.window);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                              : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return velko::err("no monitor");
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(gwin(w), &width, &height);
    gtk_window_move(gwin(w), area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
    return {};
  });
}

Status Window::navigate(const std::string& address) const {
  return with_window<Status>(m_core, m_id, [address](detail::WindowImpl& w) -> Status {
    webkit_web_view_load_uri(w.view, address.c_str());
    return {};
  });
}

Status Window::clear_browsing_data(std::function<void(Status)> done) const {
  // Shared with the request: it may still run after a caller that gave up waiting is gone.
  auto finish = std::make_shared<std::function<void(Status)>>(std::move(done));
  return with_window<Status>(m_core, m_id, [finish](detail::WindowImpl& w) -> Status {
    WebKitWebsiteDataManager* dm = webkit_web_view_get_website_data_manager(w.view);
    webkit_website_data_manager_clear(
        dm, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::function<void(Status)>> finish(
              static_cast<std::function<void(Status)>*>(data));
          bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(src), res,
                                                             nullptr);
          if (*finish) (*finish)(ok ? Status{} : velko::err("clearing browsing data failed"));
        },
        new std::function<void(Status)>(std::move(*finish)));
    return {};
  });
}

Status Window::with_webview(std::function<void(WebKitWebView*)> fn) const {
  return with_window<Status>(m_core, m_id, [fn](detail::WindowImpl& w) -> Status {
    fn(w.view);
    return {};
  });
}

Result<std::string> Window::title() const {
  return with_window<Result<std::string>>(m_core, m_id,
                                          [](detail::WindowImpl& w) -> Result<std::string> {
                                            const char* t = gtk_window_get_title(gwin(w));
                                            return std::string(t ? t : "");
                                          });
}

Result<Window::State> Window::state() const {
  return with_window<Result<State>>(m_core, m_id, [](detail::WindowImpl& w) -> Result<State> {
    State s{};
    s.visible = gtk_widget_get_visible(w.window);
    s.focused = gtk_window_is_active(gwin(w)) || w.focused;
    s.maximized = gtk_window_is_maximized(gwin(w)) || w.maximized;
    s.fullscreen = w.fullscreen;
    s.minimized = w.minimized;
    s.decorated = gtk_window_get_decorated(gwin(w));
    s.resizable = gtk_window_get_resizable(gwin(w));
    gtk_window_get_size(gwin(w), &s.width, &s.height);
    gtk_window_get_position(gwin(w), &s.x, &s.y);
    return s;
  });
}

Status Window::toggle_maximize() const {
  return with_window<Status>(m_core, m_id, [](detail::WindowImpl& w) -> Status {
    if (gtk_window_is_maximized(gwin(w)) || w.maximized) {
      gtk_window_unmaximize(gwin(w));
    } else {
      gtk_window_maximize(gwin(w));
    }
    return {};
  });
}

Status Window::on_focus_gained(std::function<void()> fn) const {
  if (m_core->headless || m_core->loop_gone.load()) return velko::err("event loop gone");
  // Handed to the event loop as a message, so it takes effect once the loop handles it.
  post_deferred([core = m_core, id = m_id, fn = std::move(fn)]() mutable {
    if (auto* w = core->find(id)) w->focus_listeners.push_back(std::move(fn));
  });
  return {};
}

}  // namespace shell
