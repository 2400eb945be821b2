// The text steps of the endpoint tables and the protocol statistics, given what /proc/net
// holds: rows in the kernel's format, rows that do not parse, and the snmp groups.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/netstat.h"

namespace ns = platform::netstat;

namespace {

// Every table text below starts with this header line, and the row counts the tests expect leave
// it out, so the parser must not read it as a row.
const char kHeader[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

// One row of /proc/net/tcp or udp: the addresses as the kernel prints them (the four bytes
// in memory order as one hex number), the state in hex.
std::string Row(const char* local, const char* remote, const char* state, const char* inode) {
  return std::string("   0: ") + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000     0        0 " + inode +
         " 1 0000000000000000 100 0 0 10 0\n";
}

// Gives the address as in_addr holds it, which is the form the parsed rows are compared in. A
// string inet_pton rejects leaves it 0.
uint32_t Addr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

}  // namespace

// Kernel state 0A (10) is listen and 01 is established. Remote port D431 is 54321. State 0C (12),
// the kernel's new-SYN state, must read as SYN received, the same as state 3.
TEST(Netstat, TcpRowsAreReadAndStatesNumberedAsTheMib) {
  std::istringstream in(std::string(kHeader) + Row("0100007F:007B", "00000000:0000", "0A", "1234") +
                        Row("0500A8C0:01BB", "0100A8C0:D431", "01", "99") +
                        Row("0100007F:0050", "0100007F:9C40", "0C", "7"));
  std::vector<ns::TcpRow> rows;
  ns::parseTcpTable(in, rows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].localAddr, Addr("127.0.0.1"));
  EXPECT_EQ(rows[0].localPort, 123);
  EXPECT_EQ(rows[0].state, ns::kListen);
  EXPECT_EQ(rows[0].inode, 1234u);
  EXPECT_EQ(rows[1].localAddr, Addr("192.168.0.5"));
  EXPECT_EQ(rows[1].remoteAddr, Addr("192.168.0.1"));
  EXPECT_EQ(rows[1].remotePort, 0xD431);
  EXPECT_EQ(rows[1].state, ns::kEstablished);
  EXPECT_EQ(rows[2].state, ns::kSynReceived) << "a new SYN's state reads as SYN received";
}

// States 0, 13 and the largest unsigned value sit below, just above and far above the kernel's
// 1..12. All of them must give 0 rather than a MIB state.
TEST(Netstat, KernelStatesMapOntoTheMibsAndUnknownOnesOntoNone) {
  const struct {
    unsigned kernel;
    uint32_t mib;
  } cases[] = {{1, ns::kEstablished},
               {2, ns::kSynSent},
               {3, ns::kSynReceived},
               {4, ns::kFinWait1},
               {5, ns::kFinWait2},
               {6, ns::kTimeWait},
               {7, ns::kClosed},
               {8, ns::kCloseWait},
               {9, ns::kLastAck},
               {10, ns::kListen},
               {11, ns::kClosing},
               {12, ns::kSynReceived},
               {0, 0},
               {13, 0},
               {0xFFFFFFFFu, 0}};
  for (const auto& c : cases) EXPECT_EQ(ns::mibTcpState(c.kernel), c.mib) << c.kernel;
}

// What another program's namespace, or a kernel of another version, may put there: each
// row that does not parse is passed over, the rest read.
TEST(Netstat, RowsThatDoNotParseArePassedOver) {
  // Port 0035 is 53 and state 07 is 7, which maps to closed.
  const std::string good = Row("0100007F:0035", "00000000:0000", "07", "5");
  const char* const hostile[] = {
      "",
      "garbage\n",
      "   0: 0100007F 00000000:0000 07 x\n",
      "   0: 0100007F:ZZZZ 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 5\n",
      "   0: 0100007F:10000 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 5\n",
      "   0: 0100007F0:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 5\n",
      "   0: :0035 :0000 07\n",
      "\x01\x02\xff\n",
  };
  std::string text = kHeader;
  // Each hostile line is followed by a newline and then one good row, so the text holds exactly as
  // many good rows as hostile lines. The empty entry yields a blank line. The others cover a
  // missing port, a non-hex port, a port over 16 bits, a nine-digit address, empty addresses and
  // control bytes.
  for (const char* h : hostile) text += std::string(h) + "\n" + good;
  std::istringstream in(text);
  std::vector<ns::UdpRow> rows;
  ns::parseUdpTable(in, rows);
  EXPECT_EQ(rows.size(), std::size(hostile)) << "every good row read, no bad one";
  for (const ns::UdpRow& r : rows) {
    EXPECT_EQ(r.localAddr, Addr("127.0.0.1"));
    EXPECT_EQ(r.localPort, 53);
  }
}

// There are 20000 rows with inode i. The last inode being 19999 shows the final row was read, not
// only the count.
TEST(Netstat, ALargeTableIsReadWhole) {
  std::string text = kHeader;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", i % 65536);
    text += Row(local, "00000000:0000", "0A", std::to_string(i).c_str());
  }
  std::istringstream in(text);
  std::vector<ns::TcpRow> rows;
  ns::parseTcpTable(in, rows);
  ASSERT_EQ(rows.size(), static_cast<size_t>(n));
  EXPECT_EQ(rows.back().inode, static_cast<uint64_t>(n - 1));
}

// Each group is a names line and then a values line with the same prefix, paired by position. A
// fresh stream is made for each call, since a call reads its stream forward. An empty values line
// succeeds with no counters, a missing group fails, and a names line without its values line
// fails.
TEST(Netstat, SnmpGroupsAreReadByName) {
  const std::string snmp =
      "Ip: Forwarding DefaultTTL InReceives\n"
      "Ip: 2 64 123456\n"
      "Tcp: RtoAlgorithm ActiveOpens PassiveOpens\n"
      "Tcp: 1 17 4\n"
      "Udp: InDatagrams NoPorts\n"
      "Udp:\n";
  std::map<std::string, uint64_t> counters;
  std::istringstream tcp(snmp);
  ASSERT_TRUE(ns::parseSnmpGroup(tcp, "Tcp", counters));
  EXPECT_EQ(counters, (std::map<std::string, uint64_t>{
                          {"RtoAlgorithm", 1}, {"ActiveOpens", 17}, {"PassiveOpens", 4}}));
  counters.clear();
  std::istringstream udp(snmp);
  EXPECT_TRUE(ns::parseSnmpGroup(udp, "Udp", counters)) << "a group whose values line is empty";
  EXPECT_TRUE(counters.empty());
  std::istringstream icmp(snmp);
  EXPECT_FALSE(ns::parseSnmpGroup(icmp, "Icmp", counters));
  std::istringstream cut("Ip: Forwarding DefaultTTL\n");
  EXPECT_FALSE(ns::parseSnmpGroup(cut, "Ip", counters)) << "names without their values";
}
