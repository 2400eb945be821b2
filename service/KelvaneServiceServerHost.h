#pragma once
// What the time servers see of the service: its settings and clock status of the moment,
// its two logs, and its result handling for times taken from broadcasts.
#include "service/servers/TimeServers.h"

class TKelvaneService;
class TAKelvaneSettings;

class TKelvaneServiceServerHost : public TKelvaneServerHost {
 public:
  explicit TKelvaneServiceServerHost(TKelvaneService& Service) : service_(Service) {}

  // The flags and the interval that the servers and the broadcast thread follow.
  static TKelvaneServerSettings ServerSettingsOf(const TAKelvaneSettings& Settings);

  TKelvaneServerSettings ServerSettings() override;
  TKelvaneServerClock ServerClock() override;
  bool LogWanted(int Level, const std::string& Prefix) override;
  void LogServer(int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text) override;
  void LogClient(int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text) override;
  void DumpSntp(int Level, const std::string& Service, const std::string& Host,
                const std::string& Topic, const TASntpData& Data,
                const std::string& Prefix) override;
  // Into the two log files, one write per file for all the entries.
  void LogEntries(const std::vector<kelvane::TKelvaneLogEntry>& Entries) override;
  // To the service's result handling: protocol index 0, no error, the sender as host name
  // and address, a result nobody asked for.
  void HandleMulticastTime(const TKelvaneMulticastTime& Time) override;
  void RefusedBroadcast(const std::string& Sender, TATimeRefusal Why) override;
  void ListenProblem(const std::string& Text) override;
  std::optional<bool> AdmitClientPacket(const std::string& Sender) override;

 private:
  TKelvaneService& service_;
};
