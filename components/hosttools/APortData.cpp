// One open endpoint of the active ports: copied and compared field by field.
#include "components/hosttools/APortData.h"

#include "platform/core/datetime.h"

// FirstSeen starts at the platform tick count, cut to int; Assign copies it, so a copy keeps the
// original's time.
TAPortData::TAPortData() : FirstSeen(static_cast<int>(platform::tickCount())) {}
TAPortData::~TAPortData() = default;

void TAPortData::Assign(const TAPortData& o) {
  State = o.State;
  Protocol = o.Protocol;
  LocalPort = o.LocalPort;
  RemotePort = o.RemotePort;
  ProcessId = o.ProcessId;
  FirstSeen = o.FirstSeen;
  LocalAddress = o.LocalAddress;
  RemoteAddress = o.RemoteAddress;
  StateText = o.StateText;
  LocalService = o.LocalService;
  RemoteService = o.RemoteService;
  RemoteHost = o.RemoteHost;
  ProcessName = o.ProcessName;
}

// FirstSeen and the texts (state text, service names, remote host) are left out, so readings of
// one endpoint taken at different times, with or without looked-up names, compare equal.
bool TAPortData::SameAs(const TAPortData& o) const {
  return Protocol == o.Protocol && State == o.State && LocalPort == o.LocalPort &&
         RemotePort == o.RemotePort && LocalAddress == o.LocalAddress &&
         RemoteAddress == o.RemoteAddress && ProcessId == o.ProcessId &&
         ProcessName == o.ProcessName;
}
