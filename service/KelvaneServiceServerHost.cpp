/*
 * Adapts the service to the time servers. Settings flags are copied into a server settings record,
 * and the stored clock status becomes the clock the servers hand out. Log, dump and admission
 * calls pass straight through to the service. A time heard by multicast is turned into an
 * unsolicited broadcast SNTP result for the service's date-time handling. A refused broadcast is
 * logged only when the service admits a result line for its sender.
 */
#include "service/KelvaneServiceServerHost.h"

#include "service/KelvaneService.h"
#include "service/sync/ClockAdjust.h"
#include "settings/AKelvaneClockStatus.h"
#include "settings/AKelvaneSettings.h"
#include "settings/Protocols.h"
#include "settings/ServerChoice.h"

TKelvaneServerSettings TKelvaneServiceServerHost::ServerSettings() {
  return ServerSettingsOf(*service_.Settings());
}

// Static, so a record can be built from any settings object and not only the current one.
// ServerMulticast comes from BroadcastsTime rather than from a single flag.
TKelvaneServerSettings TKelvaneServiceServerHost::ServerSettingsOf(const TAKelvaneSettings& S) {
  const TAKelvaneSettings* s = &S;
  TKelvaneServerSettings r;
  r.ServerMode = s->Flags.test(fServerMode);
  r.ServerSntp = s->Flags.test(fServerSntp);
  r.ServerTimeTcp = s->Flags.test(fServerTimeTcp);
  r.ServerTimeUdp = s->Flags.test(fServerTimeUdp);
  r.ServerDaytimeTcp = s->Flags.test(fServerDaytimeTcp);
  r.ServerDaytimeUdp = s->Flags.test(fServerDaytimeUdp);
  r.ServerDaytimeLcl = s->Flags.test(fServerDaytimeLcl);
  r.ClientMulticast = s->Flags.test(fClientMulticast);
  r.ServerMulticast = BroadcastsTime(*s);
  r.MulticastInterval = s->MulticastInterval;
  r.ServerAddr = s->ServerAddr;
  return r;
}

TKelvaneServerClock TKelvaneServiceServerHost::ServerClock() {
  // The status is read once into a local object, so the four fields copied below all come from the
  // same reading.
  const TAKelvaneClockStatus status = service_.ServedClockStatus();
  TKelvaneServerClock c;
  c.Sync = status.Sync;
  c.Addr = status.Addr;
  c.DateTime = status.DateTime;
  c.Mode = status.Mode;
  // The stored status keeps no round trip.
  c.RoundTripMs = -1;
  return c;
}

bool TKelvaneServiceServerHost::LogWanted(int Level, const std::string& Prefix) {
  return service_.LogWanted(Level, Prefix);
}

void TKelvaneServiceServerHost::LogServer(int Level, const std::string& Service,
                                          const std::string& Host, const std::string& Topic,
                                          const std::string& Text) {
  service_.LogServer(Level, Service, Host, Topic, Text);
}

void TKelvaneServiceServerHost::LogClient(int Level, const std::string& Service,
                                          const std::string& Host, const std::string& Topic,
                                          const std::string& Text) {
  service_.LogClient(Level, Service, Host, Topic, Text);
}

void TKelvaneServiceServerHost::DumpSntp(int Level, const std::string& Service,
                                         const std::string& Host, const std::string& Topic,
                                         const TASntpData& Data, const std::string& Prefix) {
  service_.DumpSntp(Level, Service, Host, Topic, Data, Prefix);
}

void TKelvaneServiceServerHost::LogEntries(const std::vector<kelvane::TKelvaneLogEntry>& Entries) {
  kelvane::WriteLogEntries(service_.LogGate(), Entries);
}

void TKelvaneServiceServerHost::HandleMulticastTime(const TKelvaneMulticastTime& Time) {
  TKelvaneSyncResult r;
  r.DateTime = Time.DateTime;
  r.HostName = Time.HostAddr;
  r.HostAddr = Time.HostAddr;
  r.Mode = piSntp;
  r.ReceivedMono = Time.ReceivedMono;
  r.Unsolicited = true;
  r.Broadcast = true;
  r.LinesAdmitted = Time.LinesAdmitted;
  service_.HandleDateTime(r);
}

void TKelvaneServiceServerHost::RefusedBroadcast(const std::string& Sender, TATimeRefusal Why) {
  // The refusal is logged at level 1 under the SNTP protocol name only if the service admits
  // another result line for this sender; otherwise it is dropped without a trace.
  if (service_.AdmitResultLine(Sender))
    service_.LogClient(1, ProtocolText(piSntp), Sender, "ERR",
                       TATimeGate::RefusedBroadcastText(Why));
}

void TKelvaneServiceServerHost::ListenProblem(const std::string& Text) {
  service_.ListenProblem(Text);
}

std::optional<bool> TKelvaneServiceServerHost::AdmitClientPacket(const std::string& Sender) {
  // An empty optional, true and false are each passed on exactly as the service returns them.
  return service_.AdmitPacketLine(Sender);
}
