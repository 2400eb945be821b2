#pragma once
// The machine's open IPv4 TCP and UDP endpoints (addresses, ports, TCP state, service and
// host names, owning process) and its TCP, IP and UDP statistics, refreshed on a timer with
// events for what changed. Two sources: the IP Helper view (the endpoint tables with their
// processes) and the MIB-II view that an SNMP agent would give (the same tables, without
// processes, unfiltered by the reader); on this system both come from /proc/net. The timer,
// every refresh and every event run on the thread that owns the component.
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "components/hosttools/AIpStatData.h"
#include "components/hosttools/AOpenPortList.h"
#include "components/hosttools/APortData.h"
#include "components/hosttools/ATcpStatData.h"
#include "components/hosttools/AUdpStatData.h"
#include "platform/net/netstat.h"

class QTimer;

enum TAActivePortsError : uint8_t {
  apeStartupFailed = 0,
  apeLibraryFailed = 1,
  apeInitFailed = 2,
  apeSnmpQueryFailed = 3,
  apeTcpTableFailed = 5,
  apeUdpTableFailed = 6,
};

class TAActivePorts : public QObject {
 public:
  using TNotifyEvent = std::function<void(TAActivePorts* Sender)>;
  using TErrorEvent = std::function<void(TAActivePorts* Sender, TAActivePortsError Error)>;

  explicit TAActivePorts(QObject* Owner = nullptr);
  ~TAActivePorts() override;

  bool Active() const { return active_; }
  void SetActive(bool Value);
  // Read at activation: a change while active takes effect at the next activation.
  bool SnmpMode = false;
  bool ShowUnconnected = false;
  bool ShowLoopback = false;
  bool ResolveNames = false;
  // Refresh period in milliseconds, read at activation; 0 or less: no refresh.
  int Interval = 0;

  TNotifyEvent OnChange, OnTcpStatChange, OnIpStatChange, OnUdpStatChange;
  TErrorEvent OnError;

  const TAOpenPortList& Ports() const { return ports_; }
  const TATcpStatData& TcpStats() const { return tcpStats_; }
  const TAIpStatData& IpStats() const { return ipStats_; }
  const TAUdpStatData& UdpStats() const { return udpStats_; }

  // One refresh (the timer's tick).
  void Refresh();
  // A refresh's merge of one reading (Rows) into List: the rows gone leave, the others keep
  // their order, the new ones that the filters let through are added; true when List
  // changed. The rows are matched by RowKey's fields through keyed indexes: a reading of
  // thousands of sockets, or of names made to share a hash, costs time in proportion.
  static bool MergeRows(TAOpenPortList& List, const TAOpenPortList& Rows, bool ShowUnconnected,
                        bool ShowLoopback);
  // What tells rows apart: protocol, state, ports, process, addresses and process name.
  static std::string RowKey(const TAPortData& Data);

  static std::string AddressText(uint32_t Address, bool KeepZero);
  static std::string ServiceName(int Port);
  static std::string StateName(int State);
  std::string ProcessName(int ProcessId) const;
  std::string ResolveAddress(const std::string& Address);

 private:
  void DoError(TAActivePortsError Error);
  void LoadProcessList();
  void ReadExTables();
  void ReadTables();
  void ReadSnmpTables();
  void ReadStatistics();
  void AddTcp(const platform::netstat::TcpRow& row, int pid, bool withProcess);
  void AddUdp(const platform::netstat::UdpRow& row, int pid, bool withProcess);
  const std::string& CachedServiceName(int Port);

  bool active_ = false;
  bool preparedSnmp_ = false;  // the source chosen at activation
  bool extended_ = false;      // processes can be read
  QTimer* timer_;
  TAOpenPortList ports_, snapshot_;
  TATcpStatData tcpStats_;
  TAIpStatData ipStats_;
  TAUdpStatData udpStats_;
  std::map<std::string, std::string> nameCache_;
  std::unordered_map<int, std::string> serviceNames_;  // by port
  std::map<int, std::string> processList_;
  std::recursive_mutex lock_;
};
