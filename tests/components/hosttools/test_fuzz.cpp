// The active-ports readers under generated and mutated tables and statistics, with time and
// heap per input bounded.
#include <gtest/gtest.h>

#include "tests/harness/fuzz.h"

int FuzzActivePorts(const uint8_t* data, size_t size);

TEST(ActivePortsFuzz, TablesAndStatistics) {
  using kvtest::FuzzText;
  kvtest::RunFuzzTarget(
      FuzzActivePorts,
      {FuzzText("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   "
                "uid  timeout inode\n   0: 0100007F:0035 00000000:0000 0A 00000000:00000000 "
                "00:00000000 00000000     0        0 12345 1 0000000000000000 100 0 0 10 0\n"
                "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000  "
                "1000        0 23456\n"),
       FuzzText("Ip: Forwarding DefaultTTL InReceives\nIp: 1 64 12345\n"
                "Tcp: RtoAlgorithm RtoMin RtoMax MaxConn\nTcp: 1 200 120000 -1\n"
                "Udp: InDatagrams NoPorts\nUdp: 10 2\n"),
       kvtest::FuzzBytes(4096, 0)},  // a stream of zero bytes
      {"Tcp:", "Udp:", "Ip:", " ", "\n", "0100007F:0035", "FFFFFFFF:FFFF", "-1", "0A"}, 20000,
      1213);
}
