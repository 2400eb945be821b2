#pragma once
// The six protocols of the server list, by protocol index: the order of the host file's
// sections, of the protocol pickers and of every list that shows a server. Each has the name
// of its host-file section, the short name the lists, the log and the mails show, the long
// name of the pickers and the number of the picture the server lists draw for it. The
// pictures themselves are each program's own.
#include <array>

#include "settings/AKelvaneSettings.h"

struct TKelvaneProtocol {
  ProtocolIndex Index;
  const char* Section;   // of the host file
  const char* Text;      // "Time TCP"
  const char* LongText;  // "Time Protocol TCP (RFC868)"
  int Image;             // of the server lists' pictures
};

// The pictures of the server lists by number: two sort arrows, then one per protocol family,
// then the states of a server test (the panel's test list).
enum THostImage {
  hiSortAscending = 0,
  hiSortDescending = 1,
  hiSntp = 2,
  hiTime = 3,
  hiDaytime = 4,
  hiNist = 5,
  hiTestRunning = 6,
  hiTestAnswered = 7,
  hiTestFailed = 8,
};
inline constexpr int kHostImageCount = 9;

inline constexpr int kProtocolCount = 6;
inline constexpr std::array<TKelvaneProtocol, kProtocolCount> KelvaneProtocols{{
    {piSntp, "SNTP", "SNTP", "Simple Network Time Protocol (RFC2030)", hiSntp},
    {piTimeTcp, "TimeTCP", "Time TCP", "Time Protocol TCP (RFC868)", hiTime},
    {piTimeUdp, "TimeUDP", "Time UDP", "Time Protocol UDP (RFC868)", hiTime},
    {piDaytimeTcp, "DaytimeTCP", "Daytime TCP", "Daytime Protocol TCP (RFC867)", hiDaytime},
    {piDaytimeUdp, "DaytimeUDP", "Daytime UDP", "Daytime Protocol UDP (RFC867)", hiDaytime},
    {piNist, "NIST", "NIST", "National Institute of Standards and Technology (NIST)", hiNist},
}};

constexpr bool ValidProtocolIndex(int index) {
  return index >= 0 && index < kProtocolCount;
}

// The short name of a protocol index; any other index stands for SNTP, as the service
// treats it.
constexpr const char* ProtocolText(int index) {
  return KelvaneProtocols[ValidProtocolIndex(index) ? index : piSntp].Text;
}
