// The base of every socket: its handle, endpoints, time-outs and error texts.
#include "components/socket/ASocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "components/socket/detail/SocketCommon.h"
#include "platform/core/portnumber.h"

using namespace kv::sockets;

// Negative codes are the resolver's EAI_ values, such as the EAI_NONAME that ChoosePort sets, and
// are read with gai_strerror; other codes are errno values. This is the GNU strerror_r, which
// returns a pointer either into buf or to a fixed text, and that text is copied into the result.
std::string SocketErrorText(int code) {
  if (code < 0) return gai_strerror(code);  // name resolution failures
  char buf[256];
  return strerror_r(code, buf, sizeof buf);
}

// Only the family is set here; the stored endpoints stay zero until the client's Open fills them.
TASocket::TASocket() {
  localEndpoint_.sin_family = AF_INET;
  remoteEndpoint_.sin_family = AF_INET;
}

TASocket::~TASocket() = default;

bool TASocket::SetMode(TARunningMode m) {
  // Each mode is a bit position: rmThreadBlocking is bit 0, rmNonBlocking bit 1 and rmBlocking bit
  // 2, so the default 7 allows all three. For example, AllowModes({rmBlocking}) leaves 4, and
  // SetMode(rmNonBlocking) tests 4 & 2 = 0 and fails. The range check keeps a larger value from
  // shifting past the byte.
  if (m > rmBlocking || !(allowedModes_ & (1u << m))) {
    lastError_ = EINVAL;
    return false;
  }
  mode_ = m;
  return true;
}

void TASocket::AllowModes(std::initializer_list<TARunningMode> Modes) {
  // An empty list allows no mode, so every later SetMode fails; the current mode_ is kept even
  // when it is no longer allowed.
  allowedModes_ = 0;
  for (TARunningMode m : Modes) allowedModes_ |= static_cast<uint8_t>(1u << m);
}

int TASocket::Handle() const {
  // The internal -1 for no socket is reported as 0.
  int h = handle_.load();
  return h < 0 ? 0 : h;
}

void TASocket::DoException(const std::string& Topic, const std::exception& E) {
  if (OnException) OnException(this, Topic, E);
}

// NI_NAMEREQD makes getnameinfo fail when the peer has no registered name, instead of giving its
// numeric form, so the result is a real name or empty. This call can wait on the name server.
std::string TASocket::RemoteHost() {
  try {
    int fd = handle_.load();
    if (fd < 0 || !active_) return "";
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "";
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
      return "";
    return host;
  } catch (const std::exception& e) {
    DoException("REMOTEHOST", e);
    return "";
  }
}

// Like RemoteHost, but returns the numeric peer address with no reverse lookup.
std::string TASocket::RemoteAddress() {
  try {
    int fd = handle_.load();
    if (fd < 0 || !active_) return "";
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "";
    return DottedAddress(peer.sin_addr);
  } catch (const std::exception& e) {
    DoException("REMOTEADDR", e);
    return "";
  }
}

int TASocket::RemotePort() {
  try {
    int fd = handle_.load();
    if (fd < 0 || !active_) return -1;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return -1;
    return ntohs(peer.sin_port);
  } catch (const std::exception& e) {
    DoException("REMOTEPORT", e);
    return -1;
  }
}

// The machine's name, which does not depend on the socket, though an open handle is still
// required. Reading at most 255 bytes keeps the zeroed last byte as a terminator if the name is
// cut short.
std::string TASocket::LocalHost() {
  try {
    if (handle_.load() < 0) return "";
    char name[256] = {};
    if (gethostname(name, 255) != 0) return "";
    return name;
  } catch (const std::exception& e) {
    DoException("LOCALHOST", e);
    return "";
  }
}

std::string TASocket::LocalAddress() {
  try {
    int fd = handle_.load();
    if (fd < 0) return "";
    sockaddr_in me{};
    socklen_t len = sizeof me;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) != 0) return "";
    return DottedAddress(me.sin_addr);
  } catch (const std::exception& e) {
    DoException("LOCALADDR", e);
    return "";
  }
}

int TASocket::LocalPort() {
  try {
    int fd = handle_.load();
    if (fd < 0) return -1;
    sockaddr_in me{};
    socklen_t len = sizeof me;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) != 0) return -1;
    return ntohs(me.sin_port);
  } catch (const std::exception& e) {
    DoException("LOCALPORT", e);
    return -1;
  }
}

bool TASocket::ChoosePort(sockaddr_in& endpoint) {
  if (platform::IsPortNumber(port_)) {
    endpoint.sin_port = htons(static_cast<uint16_t>(port_));
    return true;
  }
  // No port number, and no service name or one the system does not know: a failure like a
  // host name that is not found, with its code and text, not a silent one.
  lastError_ = EAI_NONAME;
  if (service_.empty()) return false;
  servent entry{}, *found = nullptr;
  char buf[1024];
  if (getservbyname_r(service_.c_str(), nullptr, &entry, buf, sizeof buf, &found) != 0 || !found)
    return false;
  lastError_ = 0;
  // s_port is already in network order, so it is stored without htons; OnServiceLookup receives it
  // in host order, e.g. 80 for "http".
  endpoint.sin_port = static_cast<in_port_t>(found->s_port);
  if (OnServiceLookup) OnServiceLookup(this, ntohs(endpoint.sin_port));
  return true;
}

bool TASocket::ChoosePeer(const std::string& text, sockaddr_in& endpoint,
                          const std::function<void(const std::string&)>& onHostLookup) {
  // A dotted address is used as it is: no lookup is made and onHostLookup is not called.
  if (const auto dotted = ParseDottedAddress(text)) {
    endpoint.sin_addr = *dotted;
    return true;
  }
  in_addr a{};
  if (int code = ResolveName(text, a); code != 0) {
    lastError_ = code;
    return false;
  }
  endpoint.sin_addr = a;
  if (onHostLookup) onHostLookup(DottedAddress(endpoint.sin_addr));
  return true;
}

sockaddr_in TASocket::LocalEndpoint() const {
  sockaddr_in ep{};
  ep.sin_family = AF_INET;
  // Port 0 lets the system choose the local port when the socket is bound or connected.
  ep.sin_port = 0;
  // An address that does not read is INADDR_NONE, as inet_addr gave it, which no bind takes.
  ep.sin_addr.s_addr = useIp_.empty()
                           ? htonl(INADDR_ANY)
                           : ParseDottedAddress(useIp_).value_or(in_addr{INADDR_NONE}).s_addr;
  return ep;
}

bool TASocket::UseIpReadable() const {
  return useIp_.empty() || ParseDottedAddress(useIp_).has_value();
}

bool TASocket::ApplyTimeouts(int fd, int ms) {
  timeval tv{};
  // For example, 15000 ms becomes 15 s and 0 µs, and 1500 ms becomes 1 s and 500000 µs. Sending
  // and receiving get the same limit, and the errno of the first setsockopt that fails is kept.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    lastError_ = errno;
    return false;
  }
  return true;
}

void TASocket::CloseHandle() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // The exchange takes the handle and leaves -1 in one step, so a second call closes nothing.
  int fd = handle_.exchange(-1);
  if (fd >= 0) ::close(fd);
}
