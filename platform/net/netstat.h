#pragma once
// The machine's open IPv4 endpoints, their owning processes and the protocol statistics,
// as the IP Helper tables and MIB-II give them: read from /proc/net (of the calling
// process's network namespace) and /proc. TCP states are numbered as MIB-II's tcpConnState
// (RFC 1213), whatever the kernel's own numbering.
//
// Failures: a false result, with the errno value where the call takes an error out;
// nothing here throws.
#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace platform::netstat {

// Addresses hold the four bytes in network order in memory, as a table row holds them;
// ports are in host order.
struct TcpRow {
  uint32_t state = 0;  // 1 closed .. 12 deleteTCB
  uint32_t localAddr = 0;
  uint16_t localPort = 0;
  uint32_t remoteAddr = 0;
  uint16_t remotePort = 0;
  uint64_t inode = 0;  // the socket's, to find its process
};

struct UdpRow {
  uint32_t localAddr = 0;
  uint16_t localPort = 0;
  uint64_t inode = 0;
};

// tcpConnState values (RFC 1213).
enum TcpState : uint32_t {
  kClosed = 1,
  kListen = 2,
  kSynSent = 3,
  kSynReceived = 4,
  kEstablished = 5,
  kFinWait1 = 6,
  kFinWait2 = 7,
  kCloseWait = 8,
  kLastAck = 9,
  kClosing = 10,
  kTimeWait = 11,
  kDeleteTcb = 12,
};

// The kernel's TCP state number (include/net/tcp_states.h) as tcpConnState.
uint32_t mibTcpState(unsigned kernelState);

// The IPv4 TCP and UDP tables. False, with the errno value in *error, when they cannot be
// read.
bool readTcpTable(std::vector<TcpRow>& rows, int* error = nullptr);
bool readUdpTable(std::vector<UdpRow>& rows, int* error = nullptr);

// The text steps of the readers, given what the files hold: the rows of a table in the
// kernel's format (header line first; rows that do not parse are skipped), and one group
// ("Tcp", "Ip", "Udp") of /proc/net/snmp, its counters by name (false without the group).
void parseTcpTable(std::istream& in, std::vector<TcpRow>& rows);
void parseUdpTable(std::istream& in, std::vector<UdpRow>& rows);
bool parseSnmpGroup(std::istream& in, const std::string& group,
                    std::map<std::string, uint64_t>& counters);

// Whether the tables (and, for processes, /proc's process folders) can be read at all.
bool tablesAvailable();
bool snmpAvailable();
bool processesAvailable();

struct Process {
  int pid = 0;
  std::string exeName;  // the program file's name without folder
};
// The processes this user may look at.
std::vector<Process> processes();
// The process that holds each socket inode asked for (0 when none visible), in order.
std::vector<int> socketOwners(const std::vector<uint64_t>& inodes);

// The IP Helper statistics records, filled from MIB-II's counters (/proc/net/snmp) and the
// tables. Counters are 32 bits wide and wrap like MIB-II's.
struct TcpStatistics {
  uint32_t RtoAlgorithm, RtoMin, RtoMax, MaxConn, ActiveOpens, PassiveOpens, AttemptFails,
      EstabResets, CurrEstab, InSegs, OutSegs, RetransSegs, InErrs, OutRsts, NumConns;
};
struct IpStatistics {
  uint32_t Forwarding, DefaultTTL, InReceives, InHdrErrors, InAddrErrors, ForwDatagrams,
      InUnknownProtos, InDiscards, InDelivers, OutRequests, RoutingDiscards, OutDiscards,
      OutNoRoutes, ReasmTimeout, ReasmReqds, ReasmOks, ReasmFails, FragOks, FragFails, FragCreates,
      NumIf, NumAddr, NumRoutes;
};
struct UdpStatistics {
  uint32_t InDatagrams, NoPorts, InErrors, OutDatagrams, NumAddrs;
};
bool readTcpStatistics(TcpStatistics& out);
bool readIpStatistics(IpStatistics& out);
bool readUdpStatistics(UdpStatistics& out);

}  // namespace platform::netstat
