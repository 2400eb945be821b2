#pragma once
// What the time servers need from the service: the settings and the clock status of the
// moment, the two logs and the result handling, with the records they come in.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "components/time/ATimeClient.h"
#include "components/time/ATimeGate.h"
#include "platform/core/datetime.h"
#include "service/log/KelvaneLog.h"

// The settings the servers and the broadcast thread read, at every request and pass.
struct TKelvaneServerSettings {
  bool ServerMode = false;        // fServerMode
  bool ServerSntp = false;        // fServerSntp
  bool ServerTimeTcp = false;     // fServerTimeTcp
  bool ServerTimeUdp = false;     // fServerTimeUdp
  bool ServerDaytimeTcp = false;  // fServerDaytimeTcp
  bool ServerDaytimeUdp = false;  // fServerDaytimeUdp
  bool ServerDaytimeLcl = false;  // fServerDaytimeLcl: Daytime answers in local time
  bool ClientMulticast = false;   // fClientMulticast: SNTP broadcasts are time for us
  bool ServerMulticast = false;   // fServerMulticast under fServerMode: send broadcasts
  int MulticastInterval = 60;     // seconds between broadcasts
  std::string ServerAddr;         // "LocalIp": the local address to serve on; empty: all
};

// The last synchronization, as the SNTP replies describe it.
struct TKelvaneServerClock {
  bool Sync = false;                 // the clock counts as synchronized
  std::string Addr;                  // dotted address of the source
  platform::TDateTime DateTime = 0;  // server time (UTC) of the last success; 0 never
  int Mode = 0;                      // protocol index of that success (0 SNTP ... 5 NIST)
  int64_t RoundTripMs = -1;          // round trip of that success; -1 when not known
};

// A time that a broadcast packet brought for this computer.
struct TKelvaneMulticastTime {
  platform::TDateTime DateTime = 0;  // UTC, at the packet's arrival
  int64_t ReceivedMono = 0;          // monotonic milliseconds of the arrival
  std::string HostAddr;              // the sender's address, also its host name
  TASntpData Data;                   // the packet
  // Whether the packet's lines were admitted to the client log; none when the log wants none
  // of them (its result's lines then ask the bound themselves).
  std::optional<bool> LinesAdmitted;
};

class TKelvaneServerHost {
 public:
  virtual ~TKelvaneServerHost() = default;
  virtual TKelvaneServerSettings ServerSettings() = 0;
  virtual TKelvaneServerClock ServerClock() = 0;
  // Whether an entry of that level would be written to the log of Prefix ("c" or "s"), so
  // that no text is built for nothing.
  virtual bool LogWanted(int Level, const std::string& Prefix) = 0;
  virtual void LogServer(int Level, const std::string& Service, const std::string& Host,
                         const std::string& Topic, const std::string& Text) = 0;
  virtual void LogClient(int Level, const std::string& Service, const std::string& Host,
                         const std::string& Topic, const std::string& Text) = 0;
  virtual void DumpSntp(int Level, const std::string& Service, const std::string& Host,
                        const std::string& Topic, const TASntpData& Data,
                        const std::string& Prefix) = 0;
  // Entries of the request log, in the order they were made, on the request log's thread.
  // By default one at a time through LogServer, LogClient and DumpSntp.
  virtual void LogEntries(const std::vector<kelvane::TKelvaneLogEntry>& Entries);
  // The result handling of a time taken from a broadcast (protocol index 0, no error). It
  // runs on the result queue's thread, never on a server's.
  virtual void HandleMulticastTime(const TKelvaneMulticastTime& Time) = 0;
  // A broadcast the gate refused, for the client log within the bound the client's listener
  // keeps; nothing by default.
  virtual void RefusedBroadcast(const std::string& Sender, TATimeRefusal Why) {
    (void)Sender, (void)Why;
  }
  // What keeps broadcasts from the SNTP server's port (the group could not be joined, the
  // socket on all addresses could not be had): for the client log, whose listener the port
  // stands in for. By default a line each time.
  virtual void ListenProblem(const std::string& Text) { LogClient(1, "SNTP", "", "ERR", Text); }
  // Whether the client-log lines of one more accepted broadcast from Sender may be written,
  // by the bound the client's listener keeps for every line about packets nobody asked for:
  // one sender then gets one count line a second for all of them. Nothing when the host keeps
  // no such bound; the request log's bound is used then.
  virtual std::optional<bool> AdmitClientPacket(const std::string& Sender) {
    (void)Sender;
    return std::nullopt;
  }
};
