/*
 * Holds one reading of the TCP counters with a text for RtoAlgorithm, filled by Assign from a
 * netstat record and compared by SameAs.
 */
#pragma once
// The machine's TCP statistics as the active ports report them.
#include <cstdint>
#include <string>

#include "platform/net/netstat.h"

class TATcpStatData {
 public:
  TATcpStatData() = default;
  virtual ~TATcpStatData() = default;
  // Set only by Assign; empty on a default-constructed object.
  std::string RtoAlgorithmName;
  // Every counter stays 0 until Assign.
  uint32_t RtoAlgorithm = 0, RtoMin = 0, RtoMax = 0, MaxConn = 0, ActiveOpens = 0, PassiveOpens = 0,
           AttemptFails = 0, EstabResets = 0, CurrEstab = 0, InSegs = 0, OutSegs = 0,
           RetransSegs = 0, InErrs = 0, OutRsts = 0, NumConns = 0;
  bool SameAs(const TATcpStatData& Other) const;
  void Assign(const platform::netstat::TcpStatistics& Record);
};
