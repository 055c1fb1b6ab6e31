#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/base/text.h"
#include "platform/shell/app.h"
#include "platform/url/url.h"
#include "shared-signin/src/net.h"
#include "shared-signin/src/switches.h"
#include "src/main/dispatch.h"
#include "src/main/program.h"
#include "src/main/setup.h"
#include "src/manifest/manifest.h"
#include "src/settings/build_settings.h"
#include "src/windows/title.h"

namespace velko_app {

namespace {

[[noreturn]] void fatal(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  std::fflush(stderr);
  std::abort();
}

struct ManifestJob {
  std::optional<velko::Result<shell::Manifest, std::string>> result;
};

void* manifest_thread(void* data) {
  auto* job = static_cast<ManifestJob*>(data);
  job->result.emplace(build_app_manifest(make_embedded_assets()));
  return nullptr;
}

// Step 1: the manifest is built on a thread of its own with an 8 MiB stack, joined at once.
shell::Manifest build_manifest_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  ManifestJob job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, manifest_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    std::fprintf(stderr, "the generated application context panicked during its creation%s%s\n",
                 job.result ? ": " : "", job.result ? job.result->error().c_str() : "");
    std::fflush(stderr);
    std::exit(101);
  }
  return std::move(*job.result).value();
}

void set_default(const char* name) {
  if (std::getenv(name) != nullptr) return;
  if (setenv(name, "1", 1) != 0)
    fatal(std::string("failed to set ") + name + ": " + std::strerror(errno));
}

std::optional<shell::TlsTestTrust> test_trust() {
  if (TEST_CA.empty()) return std::nullopt;
  shell::TlsTestTrust t;
  t.cert_path = std::string(TEST_CA);
  std::string_view hosts = TEST_HOSTS;
  while (!hosts.empty()) {
    auto cut = hosts.find(',');
    t.hosts.emplace_back(hosts.substr(0, cut));
    hosts = cut == std::string_view::npos ? std::string_view() : hosts.substr(cut + 1);
  }
  return t;
}

}  // namespace

std::string settle_start_address(const std::vector<std::string>& args) {
  std::string start(PANEL_URL);
  if (args.size() < 2) return start;
  const std::string& arg = args[1];
  auto given = url::Url::parse(arg);
  auto panel = url::Url::parse(PANEL_URL);
  if (!given || !panel) return start;
  if (!url::is_https_on_host(*given, *panel)) return start;
  return arg;
}

void program_main(int argc, char** argv) {
  shell::Manifest manifest = build_manifest_on_thread();
  // Still the only thread: the HTTP client's global set-up must come before any other.
  signin::signin_global_init();

  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");

  switch (signin::find_signin_switch(argc, argv)) {
    case signin::SigninSwitch::State:
      std::exit(signin::run_signin_state_switch());
    case signin::SigninSwitch::SignOut:
      std::exit(signin::run_signout_switch());
    case signin::SigninSwitch::None:
      break;
  }

  set_default("WEBKIT_DISABLE_DMABUF_RENDERER");
  set_default("WEBKIT_DISABLE_COMPOSITING_MODE");

  SetupEnvironment env{app_title(), settle_start_address(args)};

  shell::Builder builder;
  builder.manifest = std::move(manifest);
  builder.handler = dispatch_command_entry;
  builder.setup = [env = std::move(env)](shell::App& app) mutable {
    return setup_hook(app, std::move(env.title), env.start_address);
  };
  auto result = shell::run(std::move(builder), test_trust());
  if (!result) fatal("error while running velko desktop shell: " + result.error());
  std::exit(result.value());
}

}  // namespace velko_app
