// Remote-desktop engine control. Every command is a task on a runtime worker thread and waits for
// its child process there; no exit status is ever examined, only whether the program started.
#include "src/remote/remote.h"

#include <filesystem>
#include <system_error>

#include "platform/base/process.h"
#include "platform/base/text.h"
#include "src/remote/commands.h"
#include "src/settings/build_settings.h"

namespace velko_remote {

namespace fs = std::filesystem;

bool remote_desktop_build_guard() {
  return velko_app::PANEL_URL.find("/app/remote-desktop") != std::string_view::npos;
}

std::vector<std::string> engine_candidates() {
  std::vector<std::string> out;
  if (auto exe = proc::self_exe()) {
    fs::path dir = fs::path(*exe).parent_path();
    if (!dir.empty()) out.push_back((dir / "engine" / ENGINE_FILE_NAME).string());
  }
  out.push_back("/opt/velko-remote-desktop/velkoremotedesktop");
  out.push_back("/usr/bin/velkoremotedesktop");
  return out;
}

std::optional<std::string> find_engine(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return c;  // follows symbolic links
  }
  return std::nullopt;
}

std::optional<std::string> find_engine() { return find_engine(engine_candidates()); }

std::string engine_not_installed() { return "engine not installed"; }

velko::Result<std::string> run_engine(const std::string& engine, const std::string& argument) {
  proc::Options o;
  o.in = proc::In::Empty;
  o.out = proc::Out::Capture;
  o.err = proc::Out::Capture;
  o.search_path = false;
  o.env.emplace_back("APPDIR", fs::path(engine).parent_path().string());
  auto r = proc::run({engine, argument}, o);
  if (!r) return velko::err(r.error());
  return std::string(velko::trim(velko::lossy_utf8(r->out)));
}

bool acceptable_password(std::string_view password) {
  return velko::utf8_length(password) >= 8 && password.size() <= 128 &&
         password.find_first_of("\"'") == std::string_view::npos;
}

shell::Json engine_info(std::string_view output) {
  // The engine may log before it prints its object: take the first line that starts with "{".
  std::string_view chosen = "{}";
  std::size_t start = 0;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (velko::trim(line).starts_with('{')) {
      chosen = line;
      break;
    }
    start = end + 1;
  }
  shell::Json info = shell::Json::parse(chosen, nullptr, false);
  if (info.is_discarded() || !info.is_object()) info = shell::Json::object();
  info["installed"] = true;
  auto service = info.find("service");
  bool service_on = service != info.end() && service->is_boolean() && service->get<bool>();
  // Only an engine that reports its service as on ("service": true) keeps its id.
  if (!service_on) info["id"] = nullptr;
  return info;
}

namespace {

std::optional<std::string> locate(const std::optional<std::vector<std::string>>& candidates) {
  return candidates ? find_engine(*candidates) : find_engine();
}

}  // namespace

runtime::Task rd_set_password(shell::Invoke call,
                              std::optional<std::vector<std::string>> candidates) {
  shell::Args args(call);
  std::string password = args.required_string("password");
  if (!args) co_return;
  if (!remote_desktop_build_guard()) {
    co_return call.reply.error(std::string(NOT_REMOTE_DESKTOP_APP));
  }
  if (!acceptable_password(password)) co_return call.reply.error(std::string(BAD_PASSWORD));
  auto engine = locate(candidates);
  if (!engine) co_return call.reply.error(engine_not_installed());
  // The engine's own interface takes the password as an argument; pkexec asks for the right to
  // run it as the administrator.
  auto r = proc::run({"pkexec", *engine, "--password", password});
  if (!r) co_return call.reply.error(r.error());
  call.reply.ok(nullptr);
}

runtime::Task rd_new_password(shell::Invoke call,
                              std::optional<std::vector<std::string>> candidates) {
  if (!remote_desktop_build_guard()) {
    co_return call.reply.error(std::string(NOT_REMOTE_DESKTOP_APP));
  }
  auto engine = locate(candidates);
  if (!engine) co_return call.reply.error(engine_not_installed());
  auto r = run_engine(*engine, "--velko-new-password");
  if (!r) co_return call.reply.error(r.error());
  call.reply.ok(nullptr);
}

runtime::Task rd_info(shell::Invoke call, std::optional<std::vector<std::string>> candidates) {
  if (!remote_desktop_build_guard()) {
    co_return call.reply.error(std::string(NOT_REMOTE_DESKTOP_APP));
  }
  auto engine = locate(candidates);
  if (!engine) co_return call.reply.ok(shell::Json{{"installed", false}});
  auto r = run_engine(*engine, "--velko-info");
  if (!r) co_return call.reply.error(r.error());
  call.reply.ok(engine_info(*r));
}

runtime::Task velko_rd_start(shell::Invoke call) {
  if (!remote_desktop_build_guard()) {
    co_return call.reply.error(std::string(NOT_REMOTE_DESKTOP_APP));
  }
  auto r = proc::run({"systemctl", "--user", "start", std::string(ENGINE_SERVICE)});
  if (!r) co_return call.reply.error(r.error());
  call.reply.ok(nullptr);
}

// The public commands look the engine up among the real candidates, inside the task.
runtime::Task velko_rd_set_password(shell::Invoke call) {
  return rd_set_password(std::move(call), std::nullopt);
}
runtime::Task velko_rd_new_password(shell::Invoke call) {
  return rd_new_password(std::move(call), std::nullopt);
}
runtime::Task velko_rd_info(shell::Invoke call) { return rd_info(std::move(call), std::nullopt); }

}  // namespace velko_remote
