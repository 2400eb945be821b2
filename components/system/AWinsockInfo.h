#pragma once
// The socket layer's part of the system information: its version texts, the host name and the
// local IPv4 addresses with their interfaces' facts, gathered when the object is made.
#include <QString>
#include <QStringList>
#include <vector>

// One local address as the system lists it.
struct TAIpAddressRow {
  QString Address;           // dotted address (the table's line)
  QString Mask;              // dotted subnet mask
  QString BroadcastAddress;  // dotted broadcast address; empty when the interface has none
  int InterfaceIndex = 0;
  int ReassemblySize = 0;  // largest datagram the interface takes (its MTU)
  int AddressType = 0;     // the interface's flags (IFF_*), low 16 bits
};

// The local IPv4 addresses in ascending order, loopback and the null address left out; the
// row of each line has the same index in Rows. Addresses found by resolving the host name
// (when the interfaces could not be listed) have no rows.
class TAIpAddressTable : public QStringList {
 public:
  std::vector<TAIpAddressRow> Rows;
};

class TAWinsockInfo {
 public:
  TAWinsockInfo();  // gathers at once
  QString Version;
  QString Status;
  QString Description;
  QString HostName;
  TAIpAddressTable Addresses;
};
