// The floors of the application's benchmarks: a bare GTK 3 + WebKitGTK 4.1 window with nothing of
// ours around it. It loads the address given and answers the page's raw script messages (handler
// "velkoFloor") with `true`; a message with a string property "data" has that text copied out of
// the engine and dropped, which is the least any native receiver of an upload must do. Main
// thread only.
//
//   floor_window [--relay] URL
//
// Without --relay the handler sits in the page world, where every frame can reach it. With
// --relay it takes the safe form the application must keep: the handler in an isolated world,
// reachable only through a relay injected into the top frame's isolated world, which the page
// talks to with DOM CustomEvents (window.__VELKO_FLOOR_RELAY__.post(message) -> Promise); the
// relay adds its own address to each message, as any handler that checks the caller needs.
//
// VELKO_TEST_CA names a certificate trusted for the address's host, as the test flavour of the
// application trusts it. The window is built as the application builds its main window (1280x800,
// maximized, the same two rendering switches), so both start from the same place.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/glib_ptr.h"

namespace {

constexpr const char* HANDLER = "velkoFloor";
constexpr const char* WORLD = "velkoFloor";

// The page's half of the relay form, in the page world: requests out and replies back as events.
constexpr const char* PAGE_SIDE = R"JS((() => {
  const pending = new Map();
  let next = 1;
  window.addEventListener('velko-floor:reply', (e) => {
    const d = e.detail;
    const p = d && pending.get(d.id);
    if (!p) return;
    pending.delete(d.id);
    if (d.ok) p.resolve(d.value);
    else p.reject(new Error(d.value));
  });
  const post = (message) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    window.dispatchEvent(new CustomEvent('velko-floor:request', { detail: { id, message } }));
  });
  Object.defineProperty(window, '__VELKO_FLOOR_RELAY__', { value: Object.freeze({ post }) });
})();)JS";

// The relay, in the isolated world of the top frame only: the one place that can reach the handler.
constexpr const char* RELAY = R"JS((() => {
  const handler = window.webkit.messageHandlers.velkoFloor;
  const answer = (id, ok, value) =>
      window.dispatchEvent(new CustomEvent('velko-floor:reply', { detail: { id, ok, value } }));
  window.addEventListener('velko-floor:request', (e) => {
    const d = e.detail;
    if (!d || typeof d !== 'object') return;
    let p;
    try {
      p = handler.postMessage(Object.assign({ href: location.href }, d.message));
    } catch (err) {
      answer(d.id, false, String(err));
      return;
    }
    p.then((v) => answer(d.id, true, v), (err) => answer(d.id, false, String(err)));
  });
})();)JS";

struct UriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};

struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

gboolean on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                    gpointer) {
  if (jsc_value_is_object(msg)) {
    auto data = velko::adopt_gobject(jsc_value_object_get_property(msg, "data"));
    if (data && jsc_value_is_string(data.get())) {
      velko::GBytesPtr bytes(jsc_value_to_string_as_bytes(data.get()));
    }
  }
  auto answer = velko::adopt_gobject(jsc_value_new_boolean(jsc_value_get_context(msg), TRUE));
  webkit_script_message_reply_return_value(reply, answer.get());
  return TRUE;
}

void trust_test_certificate(WebKitWebContext* context, const char* address) {
  const char* ca = std::getenv("VELKO_TEST_CA");
  if (!ca || !*ca) return;
  std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(address, G_URI_FLAGS_NONE, nullptr));
  if (!uri || !g_uri_get_host(uri.get())) return;
  velko::GErrorSlot error;
  auto cert = velko::adopt_gobject(g_tls_certificate_new_from_file(ca, error.out()));
  if (!cert) {
    std::fprintf(stderr, "floor_window: %s: %s\n", ca, error ? error->message : "unreadable");
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), g_uri_get_host(uri.get()));
}

}  // namespace

int main(int argc, char** argv) {
  const bool relay = argc == 3 && std::strcmp(argv[1], "--relay") == 0;
  if (argc != 2 && !relay) {
    std::fprintf(stderr, "usage: floor_window [--relay] URL\n");
    return 64;
  }
  const char* address = argv[argc - 1];
  // The application sets these two before its toolkit starts; the floor must render the same way.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "floor_window: cannot open the display\n");
    return 69;
  }

  auto ucm = velko::adopt_gobject(webkit_user_content_manager_new());
  std::string signal = std::string("script-message-with-reply-received::") + HANDLER;
  g_signal_connect(ucm.get(), signal.c_str(), G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), HANDLER,
                                                                         relay ? WORLD : nullptr);
  if (relay) {
    UserScriptPtr page(webkit_user_script_new(PAGE_SIDE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                              nullptr));
    UserScriptPtr relay_script(webkit_user_script_new_for_world(
        RELAY, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        WORLD, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm.get(), relay_script.get());
    webkit_user_content_manager_add_script(ucm.get(), page.get());
  }
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm.get());
  trust_test_certificate(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), address);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), relay ? "relay floor" : "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  gtk_main();
  return 0;
}
