/*
 * Sends each entry to one host log: entries carrying a dump go to DumpSntp, the others to
 * LogClient or LogServer by prefix.
 */
#include "service/servers/KelvaneServerHost.h"

void TKelvaneServerHost::LogEntries(const std::vector<kelvane::TKelvaneLogEntry>& Entries) {
  for (const kelvane::TKelvaneLogEntry& e : Entries) {
    if (e.Dump)
      DumpSntp(e.Level, e.Service, e.Host, e.Topic, *e.Dump, e.Prefix);
    else if (e.Prefix == "c")
      LogClient(e.Level, e.Service, e.Host, e.Topic, e.Text);
    else
      LogServer(e.Level, e.Service, e.Host, e.Topic, e.Text);
  }
}
