// The machine's UDP statistics, taken from a reading and compared with another.
#include "components/hosttools/AUdpStatData.h"

bool TAUdpStatData::SameAs(const TAUdpStatData& o) const {
  return InDatagrams == o.InDatagrams && NoPorts == o.NoPorts && InErrors == o.InErrors &&
         OutDatagrams == o.OutDatagrams && NumAddrs == o.NumAddrs;
}

void TAUdpStatData::Assign(const platform::netstat::UdpStatistics& r) {
  InDatagrams = r.InDatagrams;
  NoPorts = r.NoPorts;
  InErrors = r.InErrors;
  OutDatagrams = r.OutDatagrams;
  NumAddrs = r.NumAddrs;
}
