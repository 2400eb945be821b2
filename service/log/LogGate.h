#pragma once
#include <string>

namespace kelvane {

// Which entries are written, taken from the settings of the moment.
struct TKelvaneLogGate {
  bool LogMode = false;  // fLogMode
  std::string LogPath;
  // Levels 1, 2 and 4 switched on for each log (fLogClientError ... fLogServerDetail).
  bool ClientError = false, ClientRequest = false, ClientDetail = false;
  bool ServerError = false, ServerRequest = false, ServerDetail = false;

  // Levels other than 1, 2 and 4 are always written while logging is on.
  bool Allows(int Level, const std::string& Prefix) const;
};

}  // namespace kelvane
