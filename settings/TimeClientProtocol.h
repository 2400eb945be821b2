#pragma once
// The time client numbers its protocols in an order of its own; the service's queries and
// the panel's server tests ask it by protocol index through this one table.
#include <array>

#include "components/time/ATimeClient.h"
#include "settings/Protocols.h"

inline constexpr std::array<TATimeProtocol, kProtocolCount> KelvaneTimeClientProtocols{
    tpSntp, tpTimeTcp, tpTimeUdp, tpDayTimeTcp, tpDayTimeUdp, tpNist};

// The time client's protocol for a protocol index; SNTP for any other index.
constexpr TATimeProtocol TimeClientProtocol(int index) {
  return KelvaneTimeClientProtocols[ValidProtocolIndex(index) ? index : piSntp];
}

// The protocol index of a time client's protocol, as the log and the lists name a query the
// client made; anycast and listening speak SNTP.
constexpr int ProtocolIndexOf(TATimeProtocol protocol) {
  for (int i = 0; i < kProtocolCount; ++i)
    if (KelvaneTimeClientProtocols[i] == protocol) return i;
  return piSntp;
}
