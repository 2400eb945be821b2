#pragma once
// One open endpoint of the active ports: addresses, ports, TCP state, service and host
// names and the owning process.
#include <cstdint>
#include <string>

class TAPortData {
 public:
  TAPortData();
  virtual ~TAPortData();

  uint8_t State = 2;
  uint8_t Protocol = 0;  // 0 TCP, 1 UDP
  int LocalPort = 0;
  int RemotePort = 0;
  int ProcessId = 0;
  int FirstSeen = 0;
  std::string LocalAddress = "0.0.0.0";
  std::string RemoteAddress;
  std::string StateText;
  std::string LocalService;
  std::string RemoteService;
  std::string RemoteHost;
  std::string ProcessName;

  void Assign(const TAPortData& Other);
  bool SameAs(const TAPortData& Other) const;
};
