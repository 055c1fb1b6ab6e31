// Windows and web views: building them, the script-message bridge and events to pages. Main
// thread only, except where noted.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/base/glib_ptr.h"
#include "platform/shell/bridge_message.h"
#include "platform/shell/bridge_route.h"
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
      : m_reply(webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref),
        m_ctx(velko::wrap_gobject(ctx)) {}
  ~WebReply() {
    if (!m_answered) answer(Answer{false, "the command ended without an answer"});
  }
  WebReply(const WebReply&) = delete;
  WebReply& operator=(const WebReply&) = delete;

  void answer(const Answer& a) {
    assert(is_main_thread());
    if (m_answered) return;
    m_answered = true;
    if (a.ok) {
      // The JSON text itself goes back; the page API parses it in the page.
      auto v = velko::adopt_gobject(jsc_value_new_string(m_ctx.get(), a.text.c_str()));
      webkit_script_message_reply_return_value(m_reply.get(), v.get());
      return;
    }
    // The error crosses as a C string: a NUL (from a command name) must not end it early.
    std::string text;
    for (char c : a.text) {
      if (c == '\0') {
        text += "\xEF\xBF\xBD";
      } else {
        text += c;
      }
    }
    webkit_script_message_reply_return_error_message(m_reply.get(), text.c_str());
  }
  bool answered() const { return m_answered; }

 private:
  // A boxed type, not a GObject.
  std::unique_ptr<WebKitScriptMessageReply, decltype(&webkit_script_message_reply_unref)> m_reply;
  velko::GObjectPtr<JSCContext> m_ctx;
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

std::string quote_js(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A member of the relay's message as text; empty when absent or not a string.
std::string text_member(JSCValue* msg, const char* name) {
  auto v = velko::adopt_gobject(jsc_value_object_get_property(msg, name));
  return v && jsc_value_is_string(v.get()) ? jsc_to_utf8_unchecked(v.get()) : std::string();
}

// The arguments of an admitted call from the object form of the relay's message.
velko::Result<Json> object_args(JSCValue* msg, std::string_view cmd, Payload& payload) {
  if (std::string reason = text_member(msg, "oversized"); !reason.empty()) {
    return velko::err(argument_error(cmd, "args", reason));
  }
  auto text = velko::adopt_gobject(jsc_value_object_get_property(msg, "a"));
  if (!text || !jsc_value_is_string(text.get())) {
    // Values that JSON text cannot carry cross as values.
    auto value = velko::adopt_gobject(jsc_value_object_get_property(msg, "v"));
    auto converted = jsc_to_json(value.get());
    if (!converted) return velko::err(argument_error(cmd, "args", converted.error()));
    return converted;
  }
  auto parsed = parse_args_json(jsc_to_utf8_unchecked(text.get()));
  if (!parsed) return velko::err(argument_error(cmd, "args", parsed.error()));
  auto big = velko::adopt_gobject(jsc_value_object_get_property(msg, "big"));
  if (big && jsc_value_is_array(big.get())) {
    auto large = std::make_shared<LargeStrings>();
    for (guint i = 0;; i += 2) {
      auto key = velko::adopt_gobject(jsc_value_object_get_property_at_index(big.get(), i));
      auto value = velko::adopt_gobject(jsc_value_object_get_property_at_index(big.get(), i + 1));
      if (!key || !jsc_value_is_string(key.get()) || !value || !jsc_value_is_string(value.get())) {
        break;
      }
      large->add(jsc_to_utf8_unchecked(key.get()), value.get());
    }
    payload.large = std::move(large);
  }
  return parsed;
}

void handle_message(Core& core, WindowImpl& w, JSCValue* msg, WebKitScriptMessageReply* raw) {
  auto web = std::make_shared<WebReply>(raw, jsc_value_get_context(msg));
  // Who calls and what, first: the arguments are not looked at before the call is admitted. The
  // one-string form is short (the relay bounds it), the object form's header comes alone.
  const bool one_string = jsc_value_is_string(msg);
  std::string text = one_string                 ? jsc_to_utf8_unchecked(msg)
                     : jsc_value_is_object(msg) ? text_member(msg, "h")
                                                : std::string();
  auto call = one_string ? split_call(text) : split_header(text);
  if (!call) {
    web->answer(Answer{false, "invalid command call"});
    return;
  }
  std::string_view cmd = call->command;
  PageState page{w.label, w.provisional, w.committed_origin, w.committed_uri,
                 w.committed_url ? &*w.committed_url : nullptr};
  Route route = route_call(BridgeMessage{cmd, call->relay_address}, page, core.manifest.access);
  if (route == Route::Invalid) {
    web->answer(Answer{false, "invalid command call"});
    return;
  }
  if (route == Route::Refused) {
    web->answer(Answer{false, refused_error(cmd)});
    return;
  }

  Payload payload;
  auto args = !one_string               ? object_args(msg, cmd, payload)
              : call->args_json == "{}" ? velko::Result<Json>(Json::object())
                                        : parse_args_json(call->args_json);
  if (!args) {
    web->answer(
        Answer{false, one_string ? argument_error(cmd, "args", args.error()) : args.error()});
    return;
  }
  payload.value = std::move(args).value();
  Reply reply = reply_for(web);
  if (route == Route::Core) {
    std::string command(cmd);
    std::string document(call->document);
    CoreCall core_call{core, w, command, payload.value, document, reply};
    if (!run_core_command(core_call)) web->answer(Answer{false, not_found_error(cmd)});
    return;
  }
  auto large = payload.large;
  Invoke invoke{std::string(cmd),
                std::move(payload),
                Window(core.shared_from_this(), w.id, w.label),
                App(core.shared_from_this()),
                std::move(reply),
                std::string(call->relay_address)};
  if (!core.handler || !core.handler(std::move(invoke))) {
    web->answer(Answer{false, not_found_error(cmd)});
  }
  // The engine's strings are only read while the handler runs; a call that lives on keeps text.
  if (large) large->detach(large.use_count() > 1);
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

// The committed address and its origin, parsed once here rather than on every call.
void set_committed(WindowImpl& w, std::string uri) {
  auto parsed = url::Url::parse(uri);
  w.committed_origin = parsed ? origin_key(*parsed) : std::string();
  w.committed_url.reset();
  if (parsed) w.committed_url.emplace(std::move(parsed).value());
  w.committed_uri = std::move(uri);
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
    set_committed(*w, uri ? uri : "");
    w->provisional = false;
    w->listened_events.clear();  // listeners belonged to the previous page
    w->events_document.clear();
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
  if (uri) set_committed(*w, uri);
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
  velko::GStrvPtr uris(gtk_selection_data_get_uris(data));
  if (core && uris) {
    Json paths = Json::array();
    for (gchar** u = uris.get(); *u; ++u) {
      velko::GCharPtr path(g_filename_from_uri(*u, nullptr, nullptr));
      if (path) paths.push_back(std::string(path.get()));
    }
    core->emit_now("shell://drag-drop", Json{{"paths", paths}}, nullptr);
  }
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

velko::GObjectPtr<GdkPixbuf> icon_pixbuf(const Icon& icon) {
  if (icon.width == 0 || icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  velko::GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  return velko::adopt_gobject(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
}

void add_script(WebKitUserContentManager* ucm, std::string_view source, const char* world) {
  std::string text(source);
  // A boxed type, not a GObject.
  std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> script(
      world ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
      webkit_user_script_unref);
  webkit_user_content_manager_add_script(ucm, script.get());
}

}  // namespace

Result<Window> Core::build(WindowBuilder b) {
  assert(is_main_thread());
  if (headless) return velko::err(std::string("no windows in a headless application"));
  if (b.label.empty()) return velko::err(std::string("a window needs a label"));
  if (find_label(b.label)) {
    return velko::err("a window with the label `" + b.label + "` already exists");
  }
  if (b.max_windows != 0 && windows.size() >= b.max_windows) {
    return velko::err("too many windows open (" + std::to_string(windows.size()) + ")");
  }
  uint64_t id = next_id++;
  auto impl = std::make_unique<WindowImpl>();
  impl->id = id;
  impl->label = b.label;

  auto ucm_ptr = velko::adopt_gobject(webkit_user_content_manager_new());
  WebKitUserContentManager* ucm = ucm_ptr.get();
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
  ucm_ptr.reset();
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
  if (auto icon = icon_pixbuf(manifest.default_window_icon)) {
    gtk_window_set_icon(GTK_WINDOW(win), icon.get());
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
  std::string tail = "," + quote_js(event) + "," + quote_js(json) + ");";
  for (auto& [id, w] : windows) {
    if (target && w->label != *target) continue;
    if (w->listened_events.count(event) == 0) continue;
    // Addressed to the document that listens: if another has replaced it by the time the script
    // runs, that document's relay drops the event.
    std::string script = "window.__velkoRelayEvent(" + quote_js(w->events_document) + tail;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                        BRIDGE_WORLD, nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace detail
}  // namespace shell
