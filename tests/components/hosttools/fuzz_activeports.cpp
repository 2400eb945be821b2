// Text of any content as /proc/net/tcp, /proc/net/udp and /proc/net/snmp, through the
// readers the active-ports component takes its tables and statistics from.
#include <sstream>

#include "platform/net/netstat.h"
#include "tests/harness/fuzz_check.h"

namespace ns = platform::netstat;

// The same text goes through each reader. Lines are counted as newlines plus one, and each table
// must have fewer rows than that, since its header line yields none.
int FuzzActivePorts(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  std::vector<ns::TcpRow> tcp;
  std::istringstream t(text);
  ns::parseTcpTable(t, tcp);
  kvtest::FuzzCheck(tcp.size() < lines, "a row per line at most, the header none");
  // Each TCP row's state must not exceed kDeleteTcb.
  for (const auto& row : tcp) kvtest::FuzzCheck(row.state <= ns::kDeleteTcb, "a MIB-II state");
  std::vector<ns::UdpRow> udp;
  std::istringstream u(text);
  ns::parseUdpTable(u, udp);
  kvtest::FuzzCheck(udp.size() < lines, "a row per line at most, the header none");
  // Each of the three SNMP groups is read from a fresh stream of the same text, and must have no
  // more counters than the input has bytes.
  for (const char* group : {"Tcp", "Ip", "Udp"}) {
    std::istringstream s(text);
    std::map<std::string, uint64_t> counters;
    ns::parseSnmpGroup(s, group, counters);
    kvtest::FuzzCheck(counters.size() <= size, "a counter per byte at most");
  }
  return 0;
}

#ifdef KV_LIBFUZZER
// The libFuzzer entry point, built only with KV_LIBFUZZER.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzActivePorts(data, size);
}
#endif
