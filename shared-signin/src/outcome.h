// The fixed outcome words of the shared sign-in, as they appear verbatim in the diagnostic
// lines, the command errors and the command-line output: one type and one mapping for the
// library, the commands and the start-up hand-off. Pure; safe on any thread.
#pragma once

#include <string_view>

#include "shared-signin/src/net.h"

namespace signin {

enum class Outcome {
  Busy,         // the device lock was not obtained
  Refused,      // the panel server answered 401 or 403
  Offline,      // the start-up hand-off's panel call failed otherwise
  NoRecord,     // no shared record (the start-up hand-off)
  NoVault,      // the keyring failed, or a record cannot be built
  Unavailable,  // a command's panel call got no reply or a status outside 2xx
  BadReply,     // a command's panel call got an unreadable reply
  BadToken,     // mint: a blank access token
  BadTicket,    // share: a blank ticket
};

// "busy", "refused", "offline", "no-record", "no-vault", "unavailable", "bad-reply",
// "bad-token", "bad-ticket".
std::string_view outcome_word(Outcome outcome);

// A failed panel call of a command body: refused, unavailable or bad-reply.
Outcome command_outcome(NetError error);
// A failed panel call of the start-up hand-off: refused or offline.
Outcome start_outcome(NetError error);

}  // namespace signin
