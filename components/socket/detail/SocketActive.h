#pragma once
// Private to the socket family: the Active property's setter that the client and the server
// socket share.
#include <exception>

namespace kv::sockets {

// Opens or closes Socket to match Wanted. What opening or closing throws goes to Report (the
// socket's exception handler under its own topic) and not out of the property's setter.
template <class Socket, class Report>
void SwitchActive(Socket& S, bool Wanted, Report&& ReportFailure) {
  if (Wanted == S.Active()) return;
  try {
    if (Wanted)
      S.Open();
    else
      S.Close();
  } catch (const std::exception& e) {
    ReportFailure(e);
  }
}

}  // namespace kv::sockets
