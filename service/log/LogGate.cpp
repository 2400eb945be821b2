/*
 * Filters log entries: none pass without LogMode and a LogPath, and levels 1, 2 and 4 follow their
 * log's switch.
 */
#include "service/log/LogGate.h"

namespace kelvane {

bool TKelvaneLogGate::Allows(int Level, const std::string& Prefix) const {
  if (!LogMode || LogPath.empty()) return false;
  // Any prefix other than "s" selects the client switches.
  const bool server = Prefix == "s";
  switch (Level) {
    case 1:
      return server ? ServerError : ClientError;
    case 2:
      return server ? ServerRequest : ClientRequest;
    case 4:
      return server ? ServerDetail : ClientDetail;
    default:
      return true;
  }
}

}  // namespace kelvane
