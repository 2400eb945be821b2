// The machine's TCP statistics, taken from a reading and compared with another.
#include "components/hosttools/ATcpStatData.h"

// All fifteen counters are compared; RtoAlgorithmName is not, as Assign derives it from
// RtoAlgorithm.
bool TATcpStatData::SameAs(const TATcpStatData& o) const {
  return RtoAlgorithm == o.RtoAlgorithm && RtoMin == o.RtoMin && RtoMax == o.RtoMax &&
         MaxConn == o.MaxConn && ActiveOpens == o.ActiveOpens && PassiveOpens == o.PassiveOpens &&
         AttemptFails == o.AttemptFails && EstabResets == o.EstabResets &&
         CurrEstab == o.CurrEstab && InSegs == o.InSegs && OutSegs == o.OutSegs &&
         RetransSegs == o.RetransSegs && InErrs == o.InErrs && OutRsts == o.OutRsts &&
         NumConns == o.NumConns;
}

// Each counter is copied from the platform record, then the algorithm's text is set from its code.
void TATcpStatData::Assign(const platform::netstat::TcpStatistics& r) {
  RtoAlgorithm = r.RtoAlgorithm;
  RtoMin = r.RtoMin;
  RtoMax = r.RtoMax;
  MaxConn = r.MaxConn;
  ActiveOpens = r.ActiveOpens;
  PassiveOpens = r.PassiveOpens;
  AttemptFails = r.AttemptFails;
  EstabResets = r.EstabResets;
  CurrEstab = r.CurrEstab;
  InSegs = r.InSegs;
  OutSegs = r.OutSegs;
  RetransSegs = r.RetransSegs;
  InErrs = r.InErrs;
  OutRsts = r.OutRsts;
  NumConns = r.NumConns;
  // Only codes 2, 3 and 4 get a name; 4, for instance, gives "Van Jacobson's Algorithm", while 1
  // or any other value gives "<Unknown>".
  switch (RtoAlgorithm) {
    case 2:
      RtoAlgorithmName = "Constant Time-out";
      break;
    case 3:
      RtoAlgorithmName = "MIL-STD-1778";
      break;
    case 4:
      RtoAlgorithmName = "Van Jacobson's Algorithm";
      break;
    default:
      RtoAlgorithmName = "<Unknown>";
  }
}
