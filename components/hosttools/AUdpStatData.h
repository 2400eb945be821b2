#pragma once
// The machine's UDP statistics as the active ports report them.
#include <cstdint>

#include "platform/net/netstat.h"

class TAUdpStatData {
 public:
  TAUdpStatData() = default;
  virtual ~TAUdpStatData() = default;
  uint32_t InDatagrams = 0, NoPorts = 0, InErrors = 0, OutDatagrams = 0, NumAddrs = 0;
  bool SameAs(const TAUdpStatData& Other) const;
  void Assign(const platform::netstat::UdpStatistics& Record);
};
