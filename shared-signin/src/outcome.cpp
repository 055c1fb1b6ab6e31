#include "shared-signin/src/outcome.h"

namespace signin {

std::string_view outcome_word(Outcome outcome) {
  switch (outcome) {
    case Outcome::Busy:
      return "busy";
    case Outcome::Refused:
      return "refused";
    case Outcome::Offline:
      return "offline";
    case Outcome::NoRecord:
      return "no-record";
    case Outcome::NoVault:
      return "no-vault";
    case Outcome::Unavailable:
      return "unavailable";
    case Outcome::BadReply:
      return "bad-reply";
    case Outcome::BadToken:
      return "bad-token";
    case Outcome::BadTicket:
      return "bad-ticket";
  }
  return "unavailable";
}

Outcome command_outcome(NetError error) {
  switch (error) {
    case NetError::Unauthorized:
      return Outcome::Refused;
    case NetError::Unavailable:
      return Outcome::Unavailable;
    case NetError::BadReply:
      return Outcome::BadReply;
  }
  return Outcome::Unavailable;
}

Outcome start_outcome(NetError error) {
  return error == NetError::Unauthorized ? Outcome::Refused : Outcome::Offline;
}

}  // namespace signin
