// The machine's IP statistics, taken from a reading and compared with another.
#include "components/hosttools/AIpStatData.h"

// Compares all 23 counters one by one, so a difference in any single counter, even one more
// datagram received, makes the two readings differ.
bool TAIpStatData::SameAs(const TAIpStatData& o) const {
  return Forwarding == o.Forwarding && DefaultTTL == o.DefaultTTL && InReceives == o.InReceives &&
         InHdrErrors == o.InHdrErrors && InAddrErrors == o.InAddrErrors &&
         ForwDatagrams == o.ForwDatagrams && InUnknownProtos == o.InUnknownProtos &&
         InDiscards == o.InDiscards && InDelivers == o.InDelivers && OutRequests == o.OutRequests &&
         RoutingDiscards == o.RoutingDiscards && OutDiscards == o.OutDiscards &&
         OutNoRoutes == o.OutNoRoutes && ReasmTimeout == o.ReasmTimeout &&
         ReasmReqds == o.ReasmReqds && ReasmOks == o.ReasmOks && ReasmFails == o.ReasmFails &&
         FragOks == o.FragOks && FragFails == o.FragFails && FragCreates == o.FragCreates &&
         NumIf == o.NumIf && NumAddr == o.NumAddr && NumRoutes == o.NumRoutes;
}

// Copies each counter from the platform record field of the same name; a counter added to both
// types must be added here and in SameAs, or it is neither copied nor compared.
void TAIpStatData::Assign(const platform::netstat::IpStatistics& r) {
  Forwarding = r.Forwarding;
  DefaultTTL = r.DefaultTTL;
  InReceives = r.InReceives;
  InHdrErrors = r.InHdrErrors;
  InAddrErrors = r.InAddrErrors;
  ForwDatagrams = r.ForwDatagrams;
  InUnknownProtos = r.InUnknownProtos;
  InDiscards = r.InDiscards;
  InDelivers = r.InDelivers;
  OutRequests = r.OutRequests;
  RoutingDiscards = r.RoutingDiscards;
  OutDiscards = r.OutDiscards;
  OutNoRoutes = r.OutNoRoutes;
  ReasmTimeout = r.ReasmTimeout;
  ReasmReqds = r.ReasmReqds;
  ReasmOks = r.ReasmOks;
  ReasmFails = r.ReasmFails;
  FragOks = r.FragOks;
  FragFails = r.FragFails;
  FragCreates = r.FragCreates;
  NumIf = r.NumIf;
  NumAddr = r.NumAddr;
  NumRoutes = r.NumRoutes;
}
