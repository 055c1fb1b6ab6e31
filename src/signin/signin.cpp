#include "src/signin/signin.h"

#include <unistd.h>

#include "platform/base/text.h"

namespace velko_app {

std::atomic<int64_t> last_seen_signed_out_at{0};

bool shared_signin_enabled() {
  auto v = velko::env_utf8("VELKO_SHARED_SIGNIN");
  if (!v) return true;
  return velko::trim(*v) != "0";
}

void signin_log(std::string_view text) {
  std::string line = "[velko-signin] ";
  line.append(text).push_back('\n');
  // One write, so lines of several threads and processes never interleave.
  ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  (void)n;
}

}  // namespace velko_app
