// Whether an address is https on the panel host: the one test behind the own page, the start
// address from the command line, further windows and the sign-in hand-off's next address.
#include "platform/url/url.h"

namespace url {

bool is_https_on_host(const Url& address, const Url& reference) {
  return address.scheme() == "https" && address.host() && reference.host() &&
         *address.host() == *reference.host();
}

}  // namespace url
