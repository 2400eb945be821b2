#pragma once
// Facts about this computer that the panel shows or acts on: the operating system's version
// and the local IPv4 addresses with their masks. Everything is gathered once, when the
// component is made; the computer and user names are read afresh on each access. Nothing is
// reported: a source that fails leaves its value empty.
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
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
// row of each line has the same index in Rows.
class TAIpAddressTable : public QStringList {
 public:
  std::vector<TAIpAddressRow> Rows;
};

class TAWinsockInfo {
 public:
  TAWinsockInfo();  // gathers at once
  QString HostName;
  TAIpAddressTable Addresses;
};

class TASystemInfo : public QObject {
  Q_OBJECT

 public:
  explicit TASystemInfo(QObject* owner = nullptr);
  ~TASystemInfo() override;

  // The kernel's release numbers ("6" and "1" for 6.1.0-13-amd64).
  const QString& MajorVersion() const { return majorVersion_; }
  const QString& MinorVersion() const { return minorVersion_; }
  const QString& BuildNumber() const { return buildNumber_; }  // the rest of the release
  const QString& Platform() const { return platform_; }        // "Linux"
  const QString& OSName() const { return osName_; }  // PRETTY_NAME of os-release, else Platform
  int NumberOfProcessors() const { return processors_; }
  // Read on each access; "Unknown" when the system does not say.
  QString ComputerName() const;
  QString NetworkUserName() const;
  TAWinsockInfo& Winsock() { return *winsock_; }

 private:
  QString majorVersion_, minorVersion_, buildNumber_, platform_, osName_;
  int processors_ = 0;
  std::unique_ptr<TAWinsockInfo> winsock_;
};
