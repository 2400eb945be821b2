#include "components/system/ASystemInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cstring>
#include <thread>

namespace {

// Dotted text of an address in network byte order.
QString dotted(const in_addr& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return QString::fromLatin1(text);
}

int interfaceMtu(int sock, const char* name) {
  if (sock < 0) return 0;
  ifreq req{};
  std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
  return ioctl(sock, SIOCGIFMTU, &req) == 0 ? req.ifr_mtu : 0;
}

// The value of PRETTY_NAME in os-release, quotes removed.
QString prettyOsName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly)) continue;
    while (!f.atEnd()) {
      QString line = QString::fromUtf8(f.readLine()).trimmed();
      if (!line.startsWith(u"PRETTY_NAME=")) continue;
      line = line.mid(12);
      if (line.size() >= 2 && (line.front() == u'"' || line.front() == u'\'') &&
          line.back() == line.front())
        line = line.mid(1, line.size() - 2);
      return line;
    }
  }
  return QString();
}

}  // namespace

TAWinsockInfo::TAWinsockInfo() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) HostName = QString::fromUtf8(host);

  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct Found {
    uint32_t order;  // the address in host order, for sorting
    TAIpAddressRow row;
  };
  std::vector<Found> found;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const in_addr addr = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    const uint32_t host = ntohl(addr.s_addr);
    if (host == 0 || host == INADDR_LOOPBACK) continue;
    TAIpAddressRow row;
    row.Address = dotted(addr);
    if (i->ifa_netmask)
      row.Mask = dotted(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr);
    if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
      row.BroadcastAddress =
          dotted(reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr);
    row.InterfaceIndex = int(if_nametoindex(i->ifa_name));
    row.ReassemblySize = interfaceMtu(sock, i->ifa_name);
    row.AddressType = int(i->ifa_flags & 0xFFFF);
    found.push_back({host, row});
  }
  if (sock >= 0) close(sock);
  freeifaddrs(list);

  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.order < b.order; });
  for (Found& f : found) {
    Addresses << f.row.Address;
    Addresses.Rows.push_back(std::move(f.row));
  }
}

TASystemInfo::TASystemInfo(QObject* owner) : QObject(owner), winsock_(new TAWinsockInfo) {
  utsname u{};
  if (uname(&u) == 0) {
    platform_ = QString::fromUtf8(u.sysname);
    // "6.1.0-13-amd64": major 6, minor 1, the rest as the build.
    const QString release = QString::fromUtf8(u.release);
    qsizetype end = 0;
    QStringList numbers;
    while (numbers.size() < 2) {
      qsizetype start = end;
      while (end < release.size() && release[end].isDigit()) ++end;
      if (end == start) break;
      numbers << release.mid(start, end - start);
      if (end < release.size() && release[end] == u'.') ++end;
    }
    majorVersion_ = numbers.value(0);
    minorVersion_ = numbers.value(1);
    buildNumber_ = release.mid(end);
  }
  osName_ = prettyOsName();
  if (osName_.isEmpty()) osName_ = platform_;
  processors_ = int(std::thread::hardware_concurrency());
}

TASystemInfo::~TASystemInfo() = default;

QString TASystemInfo::ComputerName() const {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return QStringLiteral("Unknown");
  return QString::fromUtf8(host);
}

QString TASystemInfo::NetworkUserName() const {
  passwd pw{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) != 0 || !found)
    return QStringLiteral("Unknown");
  return QString::fromUtf8(found->pw_name);
}
