// Windows and web views: building them, the script-message bridge with its access check, events
// to pages, the local scheme and the event loop. Main thread only, except where noted.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "platform/shell/core.h"
#include "platform/shell/jsc_json.h"
#include "platform/shell/page_api.h"

namespace shell {
namespace detail {
namespace {

// A WebKit reply handle. Held only on the main thread; the last reference is always dropped
// there. An unanswered reply answers with an error when it goes, so no promise stays pending.
class WebReply {
 public:
  WebReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : m_reply(webkit_script_message_reply_ref(reply)), m_ctx(JSC_CONTEXT(g_object_ref(ctx))) {}
  ~WebReply() {
    if (!m_answered) answer(Answer{false, "the command ended without an answer"});
    webkit_script_message_reply_unref(m_reply);
    g_object_unref(m_ctx);
  }
  WebReply(const WebReply&) = delete;
  WebReply& operator=(const WebReply&) = delete;

  void answer(const Answer& a) {
    assert(is_main_thread());
    if (m_answered) return;
    m_answered = true;
    if (a.ok) {
      // The JSON text itself goes back; the page API parses it in the page.
      JSCValue* v = jsc_value_new_string(m_ctx, a.text.c_str());
      webkit_script_message_reply_return_value(m_reply, v);
      g_object_unref(v);
      return;
    }
    webkit_script_message_reply_return_error_message(m_reply, a.text.c_str());
  }
  bool answered() const { return m_answered; }

 private:
  WebKitScriptMessageReply* m_reply;
  JSCContext* m_ctx;
  bool m_answered = false;
};

// Keeps a WebReply alive from any thread and releases it on the main thread.
struct MainRef {
  std::shared_ptr<WebReply> ref;
  explicit MainRef(std::shared_ptr<WebReply> r) : ref(std::move(r)) {}
  MainRef(const MainRef&) = default;
  ~MainRef() {
    if (ref && !is_main_thread()) post_to_main([r = std::move(ref)]() mutable { r.reset(); });
  }
};

Reply reply_for(const std::shared_ptr<WebReply>& web) {
  auto holder = std::make_shared<MainRef>(web);
  return make_reply(
      [holder](Answer a) { post_to_main([holder, a = std::move(a)] { holder->ref->answer(a); }); });
}

struct HandlerData {
  std::weak_ptr<Core> core;
  uint64_t id;
};

std::string origin_of(const std::string& address) {
  auto u = url::Url::parse(address);
  return u ? u->origin() + "|" + std::string(u->scheme()) : std::string();
}

std::string quote_js(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void handle_message(Core& core, WindowImpl& w, JSCValue* msg, WebKitScriptMessageReply* raw) {
  auto web = std::make_shared<WebReply>(raw, jsc_value_get_context(msg));
  auto prop = [&](const char* name) -> JSCValue* {
    return jsc_value_is_object(msg) ? jsc_value_object_get_property(msg, name) : nullptr;
  };
  JSCValue* cmd_v = prop("cmd");
  JSCValue* href_v = prop("href");
  JSCValue* args_v = prop("args");
  JSCValue* bin_v = prop("binary");
  auto unref = [](JSCValue* v) {
    if (v) g_object_unref(v);
  };
  std::string cmd = cmd_v && jsc_value_is_string(cmd_v) ? jsc_to_string(cmd_v) : std::string();
  std::string href = href_v && jsc_value_is_string(href_v) ? jsc_to_string(href_v) : std::string();
  Payload payload;
  bool payload_ok = true;
  if (bin_v && jsc_value_is_string(bin_v)) {
    gsize n = 0;
    guchar* raw_bytes = g_base64_decode(jsc_to_string(bin_v).c_str(), &n);
    payload.binary = std::string(reinterpret_cast<char*>(raw_bytes), n);
    g_free(raw_bytes);
  } else if (args_v) {
    auto j = jsc_to_json(args_v);
    if (j) {
      payload.value = std::move(*j);
    } else {
      payload_ok = false;
    }
  }
  unref(cmd_v);
  unref(href_v);
  unref(args_v);
  unref(bin_v);

  if (cmd.empty()) {
    web->answer(Answer{false, "invalid command call"});
    return;
  }
  // A message from a page that is being replaced must not borrow the next page's address, nor
  // the next page one from the last: the relay's own address must have the committed origin.
  if (w.provisional || w.committed_uri.empty() || origin_of(href) != origin_of(w.committed_uri)) {
    web->answer(Answer{false, refused_error(cmd)});
    return;
  }
  if (!core.manifest.access.admits(cmd, w.label, w.label, href)) {
    web->answer(Answer{false, refused_error(cmd)});
    return;
  }
  if (!payload_ok) {
    web->answer(Answer{false, argument_error(cmd, "args", "nested too deeply")});
    return;
  }
  Reply reply = reply_for(web);
  if (cmd.rfind("shell.", 0) == 0) {
    if (!run_core_command(core, w, cmd, payload.value, reply)) {
      web->answer(Answer{false, not_found_error(cmd)});
    }
    return;
  }
  Invoke call{cmd,
              std::move(payload),
              Window(core.shared_from_this(), w.id, w.label),
              App(core.shared_from_this()),
              std::move(reply),
              href};
  if (!core.handler || !core.handler(std::move(call))) {
    web->answer(Answer{false, not_found_error(cmd)});
  }
}

void on_script_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                       gpointer data) {
  auto* hd = static_cast<HandlerData*>(data);
  auto core = hd->core.lock();
  if (!core) return;
  WindowImpl* w = core->find(hd->id);
  if (!w) return;
  handle_message(*core, *w, msg, reply);
}

gboolean on_script_message_signal(WebKitUserContentManager* ucm, JSCValue* msg,
                                  WebKitScriptMessageReply* reply, gpointer data) {
  on_script_message(ucm, msg, reply, data);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* hd = static_cast<HandlerData*>(data);
  auto core = hd->core.lock();
  if (!core) return;
  WindowImpl* w = core->find(hd->id);
  if (!w) return;
  if (event == WEBKIT_LOAD_STARTED) {
    w->provisional = true;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    w->committed_uri = uri ? uri : "";
    w->provisional = false;
    w->listened_events.clear();  // listeners belonged to the previous page
  } else if (event == WEBKIT_LOAD_FINISHED) {
    w->provisional = false;
  }
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* hd = static_cast<HandlerData*>(data);
  auto core = hd->core.lock();
  if (!core) return;
  WindowImpl* w = core->find(hd->id);
  // Same-document navigations (history API, fragments) change the address without a load.
  if (!w || w->provisional || webkit_web_view_is_loading(view)) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri) w->committed_uri = uri;
}

void on_load_failed_cleanup(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  auto* hd = static_cast<HandlerData*>(data);
  if (auto core = hd->core.lock()) {
    if (WindowImpl* w = core->find(hd->id)) w->provisional = false;
  }
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto* hd = static_cast<HandlerData*>(data);
  if (auto core = hd->core.lock()) {
    if (WindowImpl* w = core->find(hd->id)) {
      w->maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
      w->fullscreen = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
      w->minimized = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
      w->focused = e->new_window_state & GDK_WINDOW_STATE_FOCUSED;
    }
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* hd = static_cast<HandlerData*>(data);
  auto core = hd->core.lock();
  if (!core) return FALSE;
  WindowImpl* w = core->find(hd->id);
  if (!w) return FALSE;
  w->focused = true;
  // Copy: a listener may register another one.
  auto listeners = w->focus_listeners;
  for (auto& fn : listeners) fn();
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* hd = static_cast<HandlerData*>(data);
  if (auto core = hd->core.lock()) {
    if (WindowImpl* w = core->find(hd->id)) w->focused = false;
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* hd = static_cast<HandlerData*>(data);
  auto core = hd->core.lock();
  if (!core) return;
  core->windows.erase(hd->id);
  if (core->windows.empty() && core->loop_running.load() && gtk_main_level() > 0) {
    gtk_main_quit();
  }
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint,
                           GtkSelectionData* data, guint, guint time, gpointer user) {
  auto* hd = static_cast<HandlerData*>(user);
  auto core = hd->core.lock();
  gchar** uris = gtk_selection_data_get_uris(data);
  if (core && uris) {
    Json paths = Json::array();
    for (gchar** u = uris; *u; ++u) {
      gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
      if (path) paths.push_back(std::string(path));
      g_free(path);
    }
    core->emit_now("shell://drag-drop", Json{{"paths", paths}}, nullptr);
  }
  g_strfreev(uris);
  gtk_drag_finish(ctx, uris != nullptr, FALSE, time);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

HandlerData* new_data(Core& core, uint64_t id) {
  return new HandlerData{core.weak_from_this(), id};
}
void free_data(gpointer data, GClosure*) { delete static_cast<HandlerData*>(data); }

template <class F>
void connect(gpointer instance, const char* signal, F handler, Core& core, uint64_t id) {
  g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), new_data(core, id),
                        free_data, static_cast<GConnectFlags>(0));
}

GdkPixbuf* icon_pixbuf(const Icon& icon) {
  if (icon.width == 0 || icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pb =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pb;
}

void add_script(WebKitUserContentManager* ucm, std::string_view source, const char* world) {
  std::string text(source);
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace

Result<Window> Core::build(WindowBuilder b) {
  assert(is_main_thread());
  if (headless) return velko::err(std::string("no windows in a headless application"));
  if (b.label.empty()) return velko::err(std::string("a window needs a label"));
  if (find_label(b.label)) {
    return velko::err("a window with the label `" + b.label + "` already exists");
  }
  uint64_t id = next_id++;
  auto impl = std::make_unique<WindowImpl>();
  impl->id = id;
  impl->label = b.label;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The handler lives in the isolated world only: no page script and no frame can reach it
  // except through the top frame's relay.
  g_signal_connect_data(
      ucm, (std::string("script-message-with-reply-received::") + MESSAGE_HANDLER).c_str(),
      reinterpret_cast<GCallback>(on_script_message_signal), new_data(*this, id), free_data,
      static_cast<GConnectFlags>(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, MESSAGE_HANDLER,
                                                                         BRIDGE_WORLD);
  add_script(ucm, relay_script(), BRIDGE_WORLD);
  for (const auto& s : manifest.page_api_scripts) add_script(ucm, s, nullptr);
  for (const auto& s : b.init_scripts) add_script(ucm, s, nullptr);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), b.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(b.width + 0.5),
                              static_cast<int>(b.height + 0.5));
  if (b.min_size) {
    GdkGeometry geom{};
    geom.min_width = static_cast<int>(b.min_size->first + 0.5);
    geom.min_height = static_cast<int>(b.min_size->second + 0.5);
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geom, GDK_HINT_MIN_SIZE);
  }
  if (GdkPixbuf* icon = icon_pixbuf(manifest.default_window_icon)) {
    gtk_window_set_icon(GTK_WINDOW(win), icon);
    g_object_unref(icon);
  }
  gtk_window_set_accept_focus(GTK_WINDOW(win), b.focused);
  gtk_container_add(GTK_CONTAINER(win), view);

  impl->window = win;
  impl->view = WEBKIT_WEB_VIEW(view);
  windows.emplace(id, std::move(impl));

  connect(view, "load-changed", on_load_changed, *this, id);
  connect(view, "load-failed", on_load_failed_cleanup, *this, id);
  connect(view, "notify::uri", on_uri_changed, *this, id);
  connect(win, "window-state-event", on_window_state, *this, id);
  connect(win, "focus-in-event", on_focus_in, *this, id);
  connect(win, "focus-out-event", on_focus_out, *this, id);
  connect(win, "destroy", on_destroy, *this, id);
  if (b.drag_drop_handler) connect(view, "drag-data-received", on_drag_data_received, *this, id);

  if (b.maximized) gtk_window_maximize(GTK_WINDOW(win));
  if (b.visible) gtk_widget_show_all(win);
  if (b.focused) gtk_widget_grab_focus(view);

  if (auto* ext = std::get_if<WindowBuilder::External>(&b.page)) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ext->url.c_str());
  } else {
    const auto& local = std::get<WindowBuilder::Local>(b.page);
    std::string address = std::string(LOCAL_SCHEME) + "://" + std::string(LOCAL_HOST) + "/";
    address += local.path.rfind('/', 0) == 0 ? local.path.substr(1) : local.path;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
  }
  return Window(shared_from_this(), id, b.label);
}

void Core::emit_now(const std::string& event, const Json& payload, const std::string* target) {
  emit_text(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace), target);
}

void Core::emit_text(const std::string& event, const std::string& json, const std::string* target) {
  assert(is_main_thread());
  std::string script = "window.__velkoRelayEvent(" + quote_js(event) + "," + quote_js(json) + ");";
  for (auto& [id, w] : windows) {
    if (target && w->label != *target) continue;
    if (w->listened_events.count(event) == 0) continue;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                        BRIDGE_WORLD, nullptr, nullptr, nullptr, nullptr);
  }
}

namespace {

void serve_local(WebKitURISchemeRequest* request, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<Core>*>(data);
  auto core = weak->lock();
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::vector<uint8_t>> bytes;
  if (core && path && core->manifest.assets.get) bytes = core->manifest.assets.get(path);
  if (!bytes) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  GBytes* gb = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
  const char* mime = g_str_has_suffix(path, ".html") ? "text/html" : "application/octet-stream";
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()), mime);
  g_object_unref(stream);
  g_bytes_unref(gb);
}

void prepare_context(Core& core) {
  WebKitWebContext* ctx = webkit_web_context_get_default();
  core.context = ctx;
  std::string scheme(LOCAL_SCHEME);
  webkit_web_context_register_uri_scheme(
      ctx, scheme.c_str(), serve_local, new std::weak_ptr<Core>(core.weak_from_this()),
      [](gpointer p) { delete static_cast<std::weak_ptr<Core>*>(p); });
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());

  // Keep the panel's sign-in across restarts, in the application's own data directory.
  WebKitWebsiteDataManager* dm = webkit_web_context_get_website_data_manager(ctx);
  std::string dir = std::string(g_get_user_data_dir()) + "/" + core.manifest.config.identifier;
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string cookies = dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(dm),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  if (core.tls_trust) {
    GError* e = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(core.tls_trust->cert_path.c_str(), &e);
    if (cert) {
      for (const auto& host : core.tls_trust->hosts) {
        webkit_web_context_allow_tls_certificate_for_host(ctx, cert, host.c_str());
      }
      g_object_unref(cert);
    } else if (e) {
      g_error_free(e);
    }
  }
}

}  // namespace
}  // namespace detail

Result<int> run(Builder builder) { return run(std::move(builder), std::nullopt); }

Result<int> run(Builder builder, std::optional<TlsTestTrust> trust) {
  if (!gtk_init_check(nullptr, nullptr)) return velko::err(std::string("cannot open the display"));
  detail::set_main_thread();
  auto core = std::make_shared<detail::Core>();
  core->manifest = std::move(builder.manifest);
  core->handler = std::move(builder.handler);
  if (trust) core->tls_trust = detail::Core::TlsTrust{trust->cert_path, trust->hosts};
  g_set_prgname(core->manifest.config.identifier.c_str());
  detail::prepare_context(*core);
  App app(core);
  if (builder.setup) {
    Status s = builder.setup(app);
    if (!s) return velko::err(s.error());
  }
  core->loop_running = true;
  if (!core->windows.empty()) gtk_main();
  core->loop_running = false;
  core->loop_gone = true;
  // Windows still open (an exit request closes them; a failed setup may not have) go now.
  std::vector<GtkWidget*> left;
  for (auto& [id, w] : core->windows) left.push_back(w->window);
  for (GtkWidget* w : left) gtk_widget_destroy(w);
  return core->exit_code;
}

}  // namespace shell
