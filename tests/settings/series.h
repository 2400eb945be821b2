#pragma once
// Settings that carry their number n in every part a save writes, so a reader can tell
// whether what it loaded came from one save.
#include <string>

#include "settings/AKelvaneSettings.h"

inline TAKelvaneSettings seriesSettings(int n) {
  TAKelvaneSettings s;
  const std::string tag = std::to_string(n);
  s.SmtpSubject = "save " + tag;
  s.ProxyPort = 1 + n % 65535;  // a port the load takes: one outside 1-65535 reads as 1080
  s.SyncApproxMax = n;
  s.TraySkinID = n % 16;
  s.SmtpPassword = "pw" + tag;
  for (int k = 0; k < 12; ++k)
    s.HostList.push_back("h" + tag + "-" + std::to_string(k) + ".example=" + std::to_string(k % 6));
  return s;
}

// Empty when s is save n whole, else what differs.
inline std::string seriesMismatch(const TAKelvaneSettings& s, int n) {
  const TAKelvaneSettings want = seriesSettings(n);
  if (s.SmtpSubject != want.SmtpSubject) return "subject " + s.SmtpSubject;
  if (s.ProxyPort != want.ProxyPort || s.SyncApproxMax != n)
    return "numbers " + std::to_string(s.ProxyPort) + " " + std::to_string(s.SyncApproxMax);
  if (s.SmtpPassword != want.SmtpPassword) return "password";
  if (s.HostList != want.HostList)
    return "server list of " + std::to_string(s.HostList.size()) + " lines" +
           (s.HostList.empty() ? "" : ", first " + s.HostList.front());
  return "";
}
