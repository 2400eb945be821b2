// The active-ports component: activation, the periodic refresh with its change detection,
// the statistics, and the snapshot readers with the texts of one endpoint (addresses, service
// names, TCP state names, process names and reverse host names).
#include "components/hosttools/AActivePorts.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <QTimer>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/flatindex/flatindex.h"

namespace ns = platform::netstat;

TAActivePorts::TAActivePorts(QObject* Owner) : QObject(Owner), timer_(new QTimer(this)) {
  QObject::connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
}

TAActivePorts::~TAActivePorts() {
  SetActive(false);
  snapshot_.FreeAll();
}

void TAActivePorts::DoError(TAActivePortsError Error) {
  if (OnError) OnError(this, Error);
}

void TAActivePorts::SetActive(bool Value) {
  if (Value == active_) return;
  nameCache_.clear();
  serviceNames_.clear();
  if (!Value) {
    timer_->stop();
    std::lock_guard<std::recursive_mutex> g(lock_);
    ports_.FreeAll();
    active_ = false;
    return;
  }
  if (SnmpMode) {
    // The MIB-II view needs the agent's counters.
    if (!platform::netstat::snmpAvailable() || !platform::netstat::tablesAvailable()) {
      DoError(apeInitFailed);
      return;
    }
  } else {
    if (!platform::netstat::tablesAvailable()) {
      DoError(apeLibraryFailed);
      return;
    }
    extended_ = extended_ || platform::netstat::processesAvailable();
  }
  preparedSnmp_ = SnmpMode;
  timer_->setInterval(Interval > 0 ? Interval : 0);
  if (Interval > 0) timer_->start();
  active_ = true;
}

void TAActivePorts::ReadStatistics() {
  platform::netstat::TcpStatistics tcp{};
  if (platform::netstat::readTcpStatistics(tcp)) {
    TATcpStatData fresh;
    fresh.Assign(tcp);
    if (!fresh.SameAs(tcpStats_)) {
      tcpStats_.Assign(tcp);
      if (OnTcpStatChange) OnTcpStatChange(this);
    }
  }
  platform::netstat::IpStatistics ip{};
  if (platform::netstat::readIpStatistics(ip)) {
    TAIpStatData fresh;
    fresh.Assign(ip);
    if (!fresh.SameAs(ipStats_)) {
      ipStats_.Assign(ip);
      if (OnIpStatChange) OnIpStatChange(this);
    }
  }
  platform::netstat::UdpStatistics udp{};
  if (platform::netstat::readUdpStatistics(udp)) {
    TAUdpStatData fresh;
    fresh.Assign(udp);
    if (!fresh.SameAs(udpStats_)) {
      udpStats_.Assign(udp);
      if (OnUdpStatChange) OnUdpStatChange(this);
    }
  }
}

void TAActivePorts::Refresh() {
  if (!active_) return;
  std::lock_guard<std::recursive_mutex> g(lock_);
  ReadStatistics();
  if (preparedSnmp_)
    ReadSnmpTables();
  else if (extended_)
    ReadExTables();
  else
    ReadTables();
  const bool changed = MergeRows(ports_, snapshot_, ShowUnconnected, ShowLoopback);
  if (changed && OnChange) OnChange(this);
  snapshot_.FreeAll();
}

namespace {

// The fields that tell rows apart, in the order of their key.
auto KeyFields(const TAPortData& d) {
  return std::tie(d.Protocol, d.State, d.LocalPort, d.RemotePort, d.ProcessId, d.LocalAddress,
                  d.RemoteAddress, d.ProcessName);
}

// The key's bytes, given one by one to add: each number as an int as it lies in memory, then
// the texts with a zero byte between them.
template <class Add>
void KeyBytes(const TAPortData& d, Add add) {
  bool firstText = true;
  const auto put = [&](const auto& field) {
    if constexpr (std::is_integral_v<std::decay_t<decltype(field)>>) {
      const int n = field;
      unsigned char bytes[sizeof n];
      std::memcpy(bytes, &n, sizeof n);
      for (unsigned char b : bytes) add(b);
    } else {
      if (!std::exchange(firstText, false)) add(0);
      for (unsigned char c : field) add(c);
    }
  };
  std::apply([&](const auto&... field) { (put(field), ...); }, KeyFields(d));
}

// The keyed hash of RowKey's text, made without the text.
uint32_t RowHash(const TAPortData& d) {
  platform::TextHash h;
  KeyBytes(d, [&](unsigned char b) { h.add(b); });
  return h.value();
}

bool SameRow(const TAPortData& a, const TAPortData& b) {
  return KeyFields(a) == KeyFields(b);
}

}  // namespace

// What SameAs compares, as one text: equal keys are equal rows.
std::string TAActivePorts::RowKey(const TAPortData& d) {
  std::string key;
  key.reserve(32 + d.LocalAddress.size() + d.RemoteAddress.size() + d.ProcessName.size());
  KeyBytes(d, [&](unsigned char b) { key += char(b); });
  return key;
}

bool TAActivePorts::MergeRows(TAOpenPortList& List, const TAOpenPortList& Rows,
                              bool ShowUnconnected, bool ShowLoopback) {
  // The rows are found through flat keyed indexes over the lists themselves: nested walks of
  // two lists of thousands of sockets took most of a refresh, and sets of key texts made and
  // chased a node and a copy of every key.
  bool changed = false;
  std::vector<uint32_t> hashes(size_t(Rows.Count()));
  platform::FlatIndex fresh;
  fresh.reserve(hashes.size());
  for (int j = 0; j < Rows.Count(); ++j) {
    const TAPortData& row = *Rows.Data(j);
    hashes[size_t(j)] = RowHash(row);
    fresh.insert(hashes[size_t(j)], uint32_t(j),
                 [&](uint32_t k) { return SameRow(*Rows.Data(int(k)), row); });
  }
  // The ports that are gone leave, the others keep their order.
  int kept = 0;
  std::vector<uint32_t> keptHashes;  // of the rows that stay, in their order
  keptHashes.reserve(size_t(List.Count()));
  for (int i = 0; i < List.Count(); ++i) {
    TAPortData* old = List.Data(i);
    const uint32_t hash = RowHash(*old);
    const auto same = [&](uint32_t k) { return SameRow(*Rows.Data(int(k)), *old); };
    if (fresh.find(hash, same) != platform::FlatIndex::kNone) {
      List.SetData(kept++, old);
      keptHashes.push_back(hash);
    } else {
      delete old;
      changed = true;
    }
  }
  for (int i = List.Count() - 1; i >= kept; --i) {
    List.SetData(i, nullptr);  // moved or freed above
    List.DeleteData(i);
  }
  platform::FlatIndex listed;
  listed.reserve(size_t(List.Count()) + hashes.size());
  for (int i = 0; i < List.Count(); ++i) {
    const TAPortData& row = *List.Data(i);
    listed.insert(keptHashes[size_t(i)], uint32_t(i),
                  [&](uint32_t k) { return SameRow(*List.Data(int(k)), row); });
  }
  for (int j = 0; j < Rows.Count(); ++j) {
    const TAPortData* row = Rows.Data(j);
    if (!ShowUnconnected && row->State != 5) continue;
    if (!ShowLoopback && row->LocalAddress == "127.0.0.1") continue;
    const auto same = [&](uint32_t k) { return SameRow(*List.Data(int(k)), *row); };
    if (!listed.insert(hashes[size_t(j)], uint32_t(List.Count()), same).second) continue;
    List.AddData()->Assign(*row);
    changed = true;
  }
  return changed;
}

// ---------------------------------------------------------------------------------------
// The snapshot readers and the texts of one endpoint

std::string TAActivePorts::AddressText(uint32_t Address, bool KeepZero) {
  if (Address == 0 && !KeepZero) return {};
  uint8_t b[4];
  std::memcpy(b, &Address, 4);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

std::string TAActivePorts::ServiceName(int Port) {
  servent entry{}, *found = nullptr;
  char buf[1024];
  if (getservbyport_r(htons(static_cast<uint16_t>(Port)), nullptr, &entry, buf, sizeof buf,
                      &found) == 0 &&
      found && found->s_name)
    return found->s_name;
  return std::to_string(static_cast<unsigned>(Port));
}

// The services file is read through once per port, not twice per row of every refresh.
const std::string& TAActivePorts::CachedServiceName(int Port) {
  auto it = serviceNames_.find(Port);
  if (it == serviceNames_.end()) it = serviceNames_.emplace(Port, ServiceName(Port)).first;
  return it->second;
}

// tcpConnState of RFC 1213, the numbering the tables are given in.
std::string TAActivePorts::StateName(int State) {
  static const char* const names[] = {"CLOSED",      "LISTEN",   "SYNCSENT", "SYNCRECEIVED",
                                      "ESTABLISHED", "FINWAIT1", "FINWAIT2", "CLOSEWAIT",
                                      "LASTACK",     "CLOSING",  "TIMEWAIT", "TCBDISCARD"};
  return State >= 1 && State <= 12 ? names[State - 1] : "UNDEFINED";
}

void TAActivePorts::LoadProcessList() {
  processList_.clear();
  for (const ns::Process& p : ns::processes()) processList_[p.pid] = p.exeName;
}

std::string TAActivePorts::ProcessName(int ProcessId) const {
  auto it = processList_.find(ProcessId);
  return it == processList_.end() ? std::string() : it->second;
}

std::string TAActivePorts::ResolveAddress(const std::string& Address) {
  if (!ResolveNames) return {};
  if (Address.empty() || Address == "127.0.0.1" || Address == "0.0.0.0") return "localhost";
  auto it = nameCache_.find(Address);
  if (it != nameCache_.end()) return it->second;
  std::string name;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, Address.c_str(), &a.sin_addr) == 1) {
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) == 0)
      name = host;
  }
  nameCache_[Address] = name;  // a failed lookup is not tried again either
  return name;
}

void TAActivePorts::AddTcp(const ns::TcpRow& row, int pid, bool withProcess) {
  TAPortData* d = snapshot_.AddData();
  d->Protocol = 0;
  d->State = static_cast<uint8_t>(row.state);
  d->StateText = StateName(d->State);
  d->LocalAddress = AddressText(row.localAddr, true);
  d->LocalPort = row.localPort;
  d->LocalService = CachedServiceName(row.localPort);
  d->RemoteAddress = AddressText(row.remoteAddr, false);
  d->RemoteHost = ResolveAddress(d->RemoteAddress);
  d->RemotePort = row.remotePort;
  d->RemoteService = CachedServiceName(row.remotePort);
  if (withProcess) {
    d->ProcessId = pid;
    d->ProcessName = ProcessName(pid);
  }
}

void TAActivePorts::AddUdp(const ns::UdpRow& row, int pid, bool withProcess) {
  TAPortData* d = snapshot_.AddData();
  d->Protocol = 1;
  d->State = 2;
  d->StateText = StateName(2);
  d->LocalAddress = AddressText(row.localAddr, true);
  d->LocalPort = row.localPort;
  d->LocalService = CachedServiceName(row.localPort);
  if (withProcess) {
    d->ProcessId = pid;
    d->ProcessName = ProcessName(pid);
  }
}

namespace {

bool Listed(const ns::TcpRow& row, bool showUnconnected, bool showLoopback) {
  if (!showUnconnected && row.state != ns::kEstablished) return false;
  if (!showLoopback && TAActivePorts::AddressText(row.localAddr, true) == "127.0.0.1") return false;
  return true;
}

}  // namespace

// The IP Helper view with owning processes.
void TAActivePorts::ReadExTables() {
  std::vector<ns::TcpRow> tcp;
  std::vector<ns::UdpRow> udp;
  if (!ns::readTcpTable(tcp)) return DoError(apeTcpTableFailed);
  if (!ns::readUdpTable(udp)) return DoError(apeUdpTableFailed);
  LoadProcessList();
  std::vector<uint64_t> inodes;
  for (const auto& r : tcp) inodes.push_back(r.inode);
  for (const auto& r : udp) inodes.push_back(r.inode);
  const std::vector<int> owners = ns::socketOwners(inodes);
  size_t k = 0;
  for (const auto& r : tcp) {
    const int pid = owners[k++];
    if (Listed(r, ShowUnconnected, ShowLoopback)) AddTcp(r, pid, true);
  }
  for (const auto& r : udp) AddUdp(r, owners[k++], true);
}

// The IP Helper view without processes.
void TAActivePorts::ReadTables() {
  std::vector<ns::TcpRow> tcp;
  std::vector<ns::UdpRow> udp;
  if (!ns::readTcpTable(tcp)) return DoError(apeTcpTableFailed);
  if (!ns::readUdpTable(udp)) return DoError(apeUdpTableFailed);
  for (const auto& r : tcp)
    if (Listed(r, ShowUnconnected, ShowLoopback)) AddTcp(r, 0, false);
  for (const auto& r : udp) AddUdp(r, 0, false);
}

// The MIB-II view: tcpConnTable and udpTable whole, as a walk of the agent gives them; a
// table that cannot be read ends only its own walk.
void TAActivePorts::ReadSnmpTables() {
  std::vector<ns::TcpRow> tcp;
  if (ns::readTcpTable(tcp)) {
    for (const auto& r : tcp) AddTcp(r, 0, false);
  } else {
    DoError(apeSnmpQueryFailed);
  }
  std::vector<ns::UdpRow> udp;
  if (ns::readUdpTable(udp)) {
    for (const auto& r : udp) AddUdp(r, 0, false);
  } else {
    DoError(apeSnmpQueryFailed);
  }
}
