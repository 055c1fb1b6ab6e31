// The shell's own scheme: embedded pages served from the manifest's assets. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/base/glib_ptr.h"
#include "platform/shell/core.h"

namespace shell::detail {

namespace {

void serve_local(WebKitURISchemeRequest* request, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<Core>*>(data);
  auto core = weak->lock();
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::vector<uint8_t>> bytes;
  if (core && path && core->manifest.assets.get) bytes = core->manifest.assets.get(path);
  if (!bytes) {
    velko::GErrorPtr e(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
    webkit_uri_scheme_request_finish_error(request, e.get());
    return;
  }
  velko::GBytesPtr gb(g_bytes_new(bytes->data(), bytes->size()));
  auto stream = velko::adopt_gobject(g_memory_input_stream_new_from_bytes(gb.get()));
  const char* mime = g_str_has_suffix(path, ".html") ? "text/html" : "application/octet-stream";
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(bytes->size()), mime);
}

}  // namespace

void register_local_scheme(Core& core, WebKitWebContext* ctx) {
  std::string scheme(LOCAL_SCHEME);
  webkit_web_context_register_uri_scheme(
      ctx, scheme.c_str(), serve_local, new std::weak_ptr<Core>(core.weak_from_this()),
      [](gpointer p) { delete static_cast<std::weak_ptr<Core>*>(p); });
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
}

}  // namespace shell::detail
