// Starting the application: the web context, the setup step and the GTK event loop on the
// calling (main) thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/base/glib_ptr.h"
#include "platform/shell/core.h"

namespace shell {
namespace detail {
namespace {

void prepare_context(Core& core) {
  WebKitWebContext* ctx = webkit_web_context_get_default();
  core.context = ctx;
  register_local_scheme(core, ctx);
  handle_downloads(core, ctx);

  // Keep the panel's sign-in across restarts, in the application's own data directory.
  WebKitWebsiteDataManager* dm = webkit_web_context_get_website_data_manager(ctx);
  std::string dir = std::string(g_get_user_data_dir()) + "/" + core.manifest.config.identifier;
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string cookies = dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(dm),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  if (core.tls_trust) {
    velko::GErrorSlot e;
    auto cert = velko::adopt_gobject(
        g_tls_certificate_new_from_file(core.tls_trust->cert_path.c_str(), e.out()));
    if (cert) {
      for (const auto& host : core.tls_trust->hosts) {
        webkit_web_context_allow_tls_certificate_for_host(ctx, cert.get(), host.c_str());
      }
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
