// The floor of the application's benchmarks: a bare GTK 3 + WebKitGTK 4.1 window with nothing of
// ours around it. It loads the address in argument 1 and answers the page's raw script messages
// (handler "velkoFloor" in the page world) with `true`; a message with a string property "data"
// has that text copied out of the engine and dropped, which is the least any native receiver of an
// upload must do. Main thread only.
//
//   floor_window URL
//
// VELKO_TEST_CA names a certificate trusted for the address's host, as the test flavour of the
// application trusts it. The window is built as the application builds its main window (1280x800,
// maximized, the same two rendering switches), so both start from the same place.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr const char* HANDLER = "velkoFloor";

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct BytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};

struct UriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};

gboolean on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                    gpointer) {
  if (jsc_value_is_object(msg)) {
    GPtr<JSCValue> data(jsc_value_object_get_property(msg, "data"));
    if (data && jsc_value_is_string(data.get())) {
      std::unique_ptr<GBytes, BytesUnref> bytes(jsc_value_to_string_as_bytes(data.get()));
    }
  }
  GPtr<JSCValue> answer(jsc_value_new_boolean(jsc_value_get_context(msg), TRUE));
  webkit_script_message_reply_return_value(reply, answer.get());
  return TRUE;
}

void trust_test_certificate(WebKitWebContext* context, const char* address) {
  const char* ca = std::getenv("VELKO_TEST_CA");
  if (!ca || !*ca) return;
  std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(address, G_URI_FLAGS_NONE, nullptr));
  if (!uri || !g_uri_get_host(uri.get())) return;
  GError* error = nullptr;
  GPtr<GTlsCertificate> cert(g_tls_certificate_new_from_file(ca, &error));
  if (!cert) {
    std::fprintf(stderr, "floor_window: %s: %s\n", ca, error ? error->message : "unreadable");
    g_clear_error(&error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), g_uri_get_host(uri.get()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor_window URL\n");
    return 64;
  }
  // The application sets these two before its toolkit starts; the floor must render the same way.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "floor_window: cannot open the display\n");
    return 69;
  }

  GPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  std::string signal = std::string("script-message-with-reply-received::") + HANDLER;
  g_signal_connect(ucm.get(), signal.c_str(), G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), HANDLER,
                                                                         nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm.get());
  trust_test_certificate(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)), argv[1]);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
