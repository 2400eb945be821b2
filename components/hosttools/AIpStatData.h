/*
 * Holds one reading of the IP counters as plain 32-bit fields, each zero until Assign copies a
 * reading in, so two readings can be compared.
 */
#pragma once
// The machine's IP statistics as the active ports report them.
#include <cstdint>

#include "platform/net/netstat.h"

class TAIpStatData {
 public:
  TAIpStatData() = default;
  virtual ~TAIpStatData() = default;
  uint32_t Forwarding = 0, DefaultTTL = 0, InReceives = 0, InHdrErrors = 0, InAddrErrors = 0,
           ForwDatagrams = 0, InUnknownProtos = 0, InDiscards = 0, InDelivers = 0, OutRequests = 0,
           RoutingDiscards = 0, OutDiscards = 0, OutNoRoutes = 0, ReasmTimeout = 0, ReasmReqds = 0,
           ReasmOks = 0, ReasmFails = 0, FragOks = 0, FragFails = 0, FragCreates = 0, NumIf = 0,
           NumAddr = 0, NumRoutes = 0;
  // Assign overwrites every field with the record's value of the same name; SameAs compares every
  // field.
  bool SameAs(const TAIpStatData& Other) const;
  void Assign(const platform::netstat::IpStatistics& Record);
};
