/*
 * Reads the kernel's IPv4 TCP and UDP socket tables, the /proc/net/snmp counter groups and the
 * /proc process folders, and turns them into rows, process lists and statistics records. The text
 * parsers work on any stream, so the table readers only open a /proc file and hand it on. Each
 * statistics reader takes one snmp group and adds counts from other sources: the table's row
 * count, and for IP also the interface, address and route counts. socketOwners walks every visible
 * process's descriptor links once and matches "socket:[inode]" targets against the inodes asked
 * for.
 */
#include "platform/net/netstat.h"

#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

namespace platform::netstat {

namespace {

// "0100007F:0035": the address as the kernel prints the raw network-order word, the port
// in host order.
bool ParseEndpoint(const std::string& text, uint32_t& addr, uint16_t& port) {
  const size_t colon = text.find(':');
  // Exactly eight hex digits, a colon and four more: a 32-digit address is refused here.
  if (colon != 8 || text.size() != 13) return false;
  // Hex digits only: strtoul would read "ZZZZ" as port 0 and a sign or blank as a number.
  for (size_t i = 0; i < text.size(); ++i)
    if (i != colon && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  // The word is kept as the kernel printed it, with no byte swap; "0100007F:0035" gives 0x0100007F
  // and port 0x35 = 53.
  addr = static_cast<uint32_t>(std::strtoul(text.substr(0, 8).c_str(), nullptr, 16));
  port = static_cast<uint16_t>(std::strtoul(text.substr(9).c_str(), nullptr, 16));
  return true;
}

// The rows of /proc/net/tcp or udp: sl, local, remote, st, queues, tr, retrnsmt, uid,
// timeout, inode.
template <typename F>
void ParseTable(std::istream& in, F row) {
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, remote, st, queues, tr, retr, uid, timeout, inode;
    // Rows with fewer than ten fields are skipped.
    if (!(f >> sl >> local >> remote >> st >> queues >> tr >> retr >> uid >> timeout >> inode))
      continue;
    // The state is hex ("0A" is 10) and the inode decimal.
    row(local, remote, static_cast<unsigned>(std::strtoul(st.c_str(), nullptr, 16)),
        std::strtoull(inode.c_str(), nullptr, 10));
  }
}

bool OpenTable(const char* path, std::ifstream& in, int* error) {
  in.open(path);
  if (in) return true;
  // A failed open need not set errno; ENOENT stands in so a false result never carries 0.
  if (error) *error = errno ? errno : ENOENT;
  return false;
}

// One group of /proc/net/snmp.
std::map<std::string, uint64_t> SnmpGroup(const std::string& group, bool* ok) {
  std::map<std::string, uint64_t> out;
  // A missing file leaves the stream failed, so no group is found and *ok becomes false.
  std::ifstream in("/proc/net/snmp");
  *ok = parseSnmpGroup(in, group, out);
  return out;
}

uint32_t Counter(const std::map<std::string, uint64_t>& g, const char* name) {
  auto it = g.find(name);
  // An absent counter reads 0; wider values keep their low 32 bits.
  return it == g.end() ? 0 : static_cast<uint32_t>(it->second);
}

int CountLines(const char* path, int header) {
  std::ifstream in(path);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) ++n;
  // With header 1, a route file of 4 lines gives 3; an unreadable or header-only file gives 0.
  return n > header ? n - header : 0;
}

bool IsNumber(const char* s) {
  // The empty name is refused, and "." and ".." fail on their first character.
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

std::string ExeName(int pid) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
  // readlink writes no terminator; the length n bounds the string. It fails for kernel threads and
  // for other users' processes.
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n > 0) {
    std::string path(target, static_cast<size_t>(n));
    // The kernel appends this suffix to the link once the program file was removed or replaced.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    // With no slash, rfind's npos + 1 wraps to 0 and the whole path is kept.
    return path.substr(path.rfind('/') + 1);
  }
  // Kernel threads and processes of other users: the short command name.
  std::snprintf(link, sizeof link, "/proc/%d/comm", pid);
  // When comm cannot be read either, for example because the process has exited, the name is
  // empty.
  std::ifstream comm(link);
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

// Kernel 10 (listen) becomes kListen = 2; an unknown state gives 0, which is outside the enum.
uint32_t mibTcpState(unsigned kernelState) {
  switch (kernelState) {
    case 1:
      return kEstablished;
    case 2:
      return kSynSent;
    case 3:
    case 12:  // TCP_NEW_SYN_RECV
      return kSynReceived;
    case 4:
      return kFinWait1;
    case 5:
      return kFinWait2;
    case 6:
      return kTimeWait;
    case 7:
      return kClosed;
    case 8:
      return kCloseWait;
    case 9:
      return kLastAck;
    case 10:
      return kListen;
    case 11:
      return kClosing;
    default:
      return 0;
  }
}

void parseTcpTable(std::istream& in, std::vector<TcpRow>& rows) {
  // A row is dropped when either endpoint fails to parse.
  ParseTable(in, [&](const std::string& l, const std::string& r, unsigned st, uint64_t inode) {
    TcpRow row;
    if (!ParseEndpoint(l, row.localAddr, row.localPort) ||
        !ParseEndpoint(r, row.remoteAddr, row.remotePort))
      return;
    row.state = mibTcpState(st);
    row.inode = inode;
    rows.push_back(row);
  });
}

void parseUdpTable(std::istream& in, std::vector<UdpRow>& rows) {
  // UDP rows keep neither the remote endpoint nor the state.
  ParseTable(in, [&](const std::string& l, const std::string&, unsigned, uint64_t inode) {
    UdpRow row;
    if (!ParseEndpoint(l, row.localAddr, row.localPort)) return;
    row.inode = inode;
    rows.push_back(row);
  });
}

bool parseSnmpGroup(std::istream& in, const std::string& group,
                    std::map<std::string, uint64_t>& counters) {
  // A line of names, then a line of values.
  std::string names, values;
  while (std::getline(in, names)) {
    // The colon keeps "Udp" from matching the "UdpLite:" line, because "UdpL" differs from "Udp:".
    if (names.compare(0, group.size() + 1, group + ":") != 0) continue;
    // A names line with no values line after it counts as no group.
    if (!std::getline(in, values)) return false;
    // A short line of values holds none (the names line is known to hold the prefix).
    const std::string valueText =
        values.size() > group.size() ? values.substr(group.size() + 1) : std::string();
    std::istringstream n(names.substr(group.size() + 1)), v(valueText);
    std::string name, value;
    // Names and values pair by position and stop at the shorter list. A value of -1 becomes 2^64-1
    // here, and Counter turns it into 0xFFFFFFFF.
    while (n >> name && v >> value)
      counters[name] = static_cast<uint64_t>(std::strtoll(value.c_str(), nullptr, 10));
    // Only the first line carrying the prefix is read.
    return true;
  }
  return false;
}

bool readTcpTable(std::vector<TcpRow>& rows, int* error) {
  std::ifstream in;
  if (!OpenTable("/proc/net/tcp", in, error)) return false;
  parseTcpTable(in, rows);
  return true;
}

bool readUdpTable(std::vector<UdpRow>& rows, int* error) {
  std::ifstream in;
  if (!OpenTable("/proc/net/udp", in, error)) return false;
  parseUdpTable(in, rows);
  return true;
}

bool tablesAvailable() {
  return access("/proc/net/tcp", R_OK) == 0 && access("/proc/net/udp", R_OK) == 0;
}

bool snmpAvailable() {
  return access("/proc/net/snmp", R_OK) == 0;
}

bool processesAvailable() {
  return access("/proc/self/fd", R_OK) == 0;
}

std::vector<Process> processes() {
  std::vector<Process> out;
  // Without /proc the list is empty.
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (!IsNumber(e->d_name)) continue;
    const int pid = std::atoi(e->d_name);
    out.push_back({pid, ExeName(pid)});
  }
  closedir(d);
  return out;
}

std::vector<int> socketOwners(const std::vector<uint64_t>& inodes) {
  std::unordered_map<uint64_t, int> owner;
  // Repeated inodes share one entry, so each copy gets the same owner in the result.
  for (uint64_t i : inodes) owner.emplace(i, 0);
  DIR* d = opendir("/proc");
  if (d) {
    while (dirent* e = readdir(d)) {
      if (!IsNumber(e->d_name)) continue;
      const std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
      DIR* fds = opendir(fdDir.c_str());
      if (!fds) continue;  // another user's process
      while (dirent* f = readdir(fds)) {
        if (!IsNumber(f->d_name)) continue;
        char target[64];
        const std::string link = fdDir + "/" + f->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // Targets of eight characters or fewer hold no inode after "socket:[".
        if (n <= 8 || std::strncmp(target, "socket:[", 8) != 0) continue;
        // The terminator is needed before strtoull reads the digits; it stops at the closing
        // bracket.
        target[n] = 0;
        auto it = owner.find(std::strtoull(target + 8, nullptr, 10));
        // The first process met keeps an inode, so a socket shared after fork goes to whichever
        // pid readdir lists first.
        if (it != owner.end() && it->second == 0) it->second = std::atoi(e->d_name);
      }
      closedir(fds);
    }
    closedir(d);
  }
  std::vector<int> out;
  out.reserve(inodes.size());
  // Every asked inode was put in the map above, so this lookup inserts nothing.
  for (uint64_t i : inodes) out.push_back(owner[i]);
  return out;
}

bool readTcpStatistics(TcpStatistics& s) {
  bool ok = false;
  auto g = SnmpGroup("Tcp", &ok);
  if (!ok) return false;
  std::vector<TcpRow> rows;
  // The result is not checked: when the table cannot be read, rows stays empty and NumConns is 0.
  readTcpTable(rows);
  // Aggregate initialisation: the order must follow TcpStatistics' fields.
  s = TcpStatistics{
      Counter(g, "RtoAlgorithm"), Counter(g, "RtoMin"),      Counter(g, "RtoMax"),
      Counter(g, "MaxConn"),      Counter(g, "ActiveOpens"), Counter(g, "PassiveOpens"),
      Counter(g, "AttemptFails"), Counter(g, "EstabResets"), Counter(g, "CurrEstab"),
      Counter(g, "InSegs"),       Counter(g, "OutSegs"),     Counter(g, "RetransSegs"),
      Counter(g, "InErrs"),       Counter(g, "OutRsts"),     static_cast<uint32_t>(rows.size())};
  return true;
}

bool readIpStatistics(IpStatistics& s) {
  bool ok = false;
  auto g = SnmpGroup("Ip", &ok);
  if (!ok) return false;
  uint32_t interfaces = 0, addresses = 0;
  if (struct if_nameindex* names = if_nameindex()) {
    // The array ends with an entry whose index is 0.
    for (struct if_nameindex* i = names; i->if_index != 0; ++i) ++interfaces;
    if_freenameindex(names);
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next)
      if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) ++addresses;
    freeifaddrs(list);
  }
  // The order follows IpStatistics' fields, including the zero for RoutingDiscards; NumRoutes is
  // the route file's lines minus its header.
  s = IpStatistics{Counter(g, "Forwarding"),
                   Counter(g, "DefaultTTL"),
                   Counter(g, "InReceives"),
                   Counter(g, "InHdrErrors"),
                   Counter(g, "InAddrErrors"),
                   Counter(g, "ForwDatagrams"),
                   Counter(g, "InUnknownProtos"),
                   Counter(g, "InDiscards"),
                   Counter(g, "InDelivers"),
                   Counter(g, "OutRequests"),
                   0,  // routing discards: MIB-II has them, the kernel does not count them
                   Counter(g, "OutDiscards"),
                   Counter(g, "OutNoRoutes"),
                   Counter(g, "ReasmTimeout"),
                   Counter(g, "ReasmReqds"),
                   Counter(g, "ReasmOKs"),
                   Counter(g, "ReasmFails"),
                   Counter(g, "FragOKs"),
                   Counter(g, "FragFails"),
                   Counter(g, "FragCreates"),
                   interfaces,
                   addresses,
                   static_cast<uint32_t>(CountLines("/proc/net/route", 1))};
  return true;
}

bool readUdpStatistics(UdpStatistics& s) {
  bool ok = false;
  auto g = SnmpGroup("Udp", &ok);
  if (!ok) return false;
  std::vector<UdpRow> rows;
  readUdpTable(rows);
  // NumAddrs is the number of UDP table rows.
  s = UdpStatistics{Counter(g, "InDatagrams"), Counter(g, "NoPorts"), Counter(g, "InErrors"),
                    Counter(g, "OutDatagrams"), static_cast<uint32_t>(rows.size())};
  return true;
}

}  // namespace platform::netstat
