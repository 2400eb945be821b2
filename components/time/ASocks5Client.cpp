// The SOCKS5 client (RFC 1928, with user name and password by RFC 1929) through which
// queries reach their server when a proxy is set.
#include "components/time/ASocks5Client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "components/time/detail/Fd.h"
#include "components/time/detail/TimeClientCommon.h"
#include "platform/clock/clock.h"
#include "platform/core/portnumber.h"

using namespace kv::timeclient;

namespace {

constexpr const char* kProxyUnreachableText = "The given proxy server was unreachable";
constexpr const char* kProxyTimedOutText = "The proxy server has timed out";
constexpr const char* kProxyDeniedText = "The connection was denied by the proxy server";
constexpr const char* kProxyLoginFailedText = "The proxy server login failed";
constexpr const char* kProxyCommandFailedText = "Proxy server command failed; ";

// The texts of the reply codes 1 to 9; every other code reads as code 1.
constexpr const char* kSocksReplyTexts[] = {
    "General error",       "General error",         "Connection not allowed by rule set",
    "Network unreachable", "Host unreachable",      "Connection refused",
    "TTL expired",         "Command not supported", "Address type not supported",
    "Invalid address",
};

constexpr unsigned char kSocksVersion = 0x05;
constexpr unsigned char kSocksNoAuth = 0x00;
constexpr unsigned char kSocksUserPass = 0x02;
constexpr unsigned char kSocksConnect = 0x01;
constexpr unsigned char kSocksUdpAssociate = 0x03;
constexpr unsigned char kSocksIpv4 = 0x01;
constexpr unsigned char kSocksName = 0x03;
constexpr unsigned char kSocksIpv6 = 0x04;
// Longest user name, password and host name: their lengths travel in one byte.
constexpr size_t kSocksMaxField = 255;

// Sends all of `data` before the deadline.
bool SendBy(int fd, const std::vector<unsigned char>& data, int64_t deadline, int cancelFd) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!PollUntil(fd, POLLOUT, deadline, cancelFd)) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Receives exactly `count` bytes before the deadline.
bool ReceiveBy(int fd, unsigned char* buf, size_t count, int64_t deadline, int cancelFd) {
  size_t done = 0;
  while (done < count) {
    if (!PollUntil(fd, POLLIN, deadline, cancelFd)) return false;
    ssize_t n = ::recv(fd, buf + done, count - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return false;
    }
  }
  return true;
}

// The address part of a request or a relay header: a dotted address as one, a name as a
// name for the proxy to look up. False for a name that does not fit its length byte.
bool AppendSocksAddress(std::vector<unsigned char>& out, const std::string& host) {
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
    out.push_back(kSocksIpv4);
    const auto* b = reinterpret_cast<const unsigned char*>(&a.s_addr);
    out.insert(out.end(), b, b + 4);
    return true;
  }
  if (host.empty() || host.size() > kSocksMaxField) return false;
  out.push_back(kSocksName);
  out.push_back(static_cast<unsigned char>(host.size()));
  out.insert(out.end(), host.begin(), host.end());
  return true;
}

void AppendPort(std::vector<unsigned char>& out, int port) {
  out.push_back(static_cast<unsigned char>((port >> 8) & 0xFF));
  out.push_back(static_cast<unsigned char>(port & 0xFF));
}

// A name the proxy sent, fit for the log's lines.
std::string PrintableName(const unsigned char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i)
    out += (p[i] < 0x20 || p[i] == 0x7F) ? '?' : static_cast<char>(p[i]);
  return out;
}

}  // namespace

TASocks5Client::TASocks5Client(std::string proxyHost, int proxyPort, std::string login,
                               std::string password, int cancelFd)
    : host_(std::move(proxyHost)),
      port_(proxyPort),
      login_(std::move(login)),
      password_(std::move(password)),
      cancelFd_(cancelFd) {}

int TASocks5Client::Record(TAErrorStatus status, int code, const std::string& text) {
  error_ = {status, code, text.empty() ? ErrnoText(code) : text};
  return -1;
}

bool TASocks5Client::ResolveProxy(std::vector<in_addr>& addresses) {
  int code = 0;
  const std::string why = ResolveIpv4All(host_, addresses, code);
  if (why.empty()) return true;
  // The status says the proxy could not be reached; the text says why.
  Record(esInvalidProxy, code, std::string(kProxyUnreachableText) + ": " + why);
  return false;
}

int TASocks5Client::Open(const std::string& host, int port, bool udp, int timeoutMs) {
  // RFC 1929 gives each of them one length byte: a longer one cannot be sent at all.
  if (!login_.empty() && (login_.size() > kSocksMaxField || password_.size() > kSocksMaxField))
    return Record(esProxyLoginFailed, 0,
                  "The proxy user name or password is longer than 255 bytes");
  std::vector<in_addr> addresses;
  if (!ResolveProxy(addresses)) return -1;
  if (!platform::IsPortNumber(port_)) return Record(esInvalidProxy, EINVAL, kProxyUnreachableText);

  // Each address of the proxy's name in turn, each connect waiting at most the answer
  // time-out, as every exchange after it does, and all of them together twice it.
  int err = 0;
  bool noSocket = false;
  Fd sock(ConnectEach(addresses, static_cast<uint16_t>(port_), timeoutMs, cancelFd_, proxyAddress_,
                      err, noSocket));
  if (sock.get() < 0)
    return noSocket ? Record(esSocketError, err, "")
                    : Record(esInvalidProxy, err, kProxyUnreachableText);
  haveProxyAddress_ = true;
  if (Negotiate(sock.get(), timeoutMs) < 0 || Request(sock.get(), host, port, udp, timeoutMs) < 0)
    return -1;
  return sock.release();
}

int TASocks5Client::TimedOut() {
  return Record(esProxyTimeout, 0, kProxyTimedOutText);
}

int TASocks5Client::Negotiate(int fd, int timeoutMs) {
  // Method: none, or user name and password when a login is given.
  const bool withLogin = !login_.empty();
  if (!SendBy(fd, {kSocksVersion, 0x01, withLogin ? kSocksUserPass : kSocksNoAuth},
              platform::monotonicMs() + timeoutMs, cancelFd_))
    return TimedOut();
  unsigned char choice[2];
  if (!ReceiveBy(fd, choice, 2, platform::monotonicMs() + timeoutMs, cancelFd_)) return TimedOut();
  const unsigned char method = choice[1];
  if (method != kSocksNoAuth && !(withLogin && method == kSocksUserPass))
    return Record(esProxyDenied, 0, kProxyDeniedText);
  return method == kSocksUserPass ? LogIn(fd, timeoutMs) : 0;
}

int TASocks5Client::LogIn(int fd, int timeoutMs) {
  std::vector<unsigned char> auth{0x01, static_cast<unsigned char>(login_.size())};
  auth.insert(auth.end(), login_.begin(), login_.end());
  auth.push_back(static_cast<unsigned char>(password_.size()));
  auth.insert(auth.end(), password_.begin(), password_.end());
  bool sent = false;
  try {
    sent = SendBy(fd, auth, platform::monotonicMs() + timeoutMs, cancelFd_);
  } catch (const QueryCancelled&) {
    std::fill(auth.begin(), auth.end(), 0);
    throw;
  }
  std::fill(auth.begin(), auth.end(), 0);  // the password lives no longer than needed
  if (!sent) return TimedOut();
  unsigned char status[2];
  if (!ReceiveBy(fd, status, 2, platform::monotonicMs() + timeoutMs, cancelFd_)) return TimedOut();
  if (status[1] != 0) return Record(esProxyLoginFailed, 0, kProxyLoginFailedText);
  return 0;
}

int TASocks5Client::Request(int fd, const std::string& host, int port, bool udp, int timeoutMs) {
  // The command names the time server and its port; for an association, the address the
  // datagrams will come from is not known yet, which RFC 1928 says with zeros.
  std::vector<unsigned char> request{kSocksVersion, udp ? kSocksUdpAssociate : kSocksConnect, 0x00};
  if (udp) {
    request.insert(request.end(), {kSocksIpv4, 0, 0, 0, 0});
    AppendPort(request, 0);
  } else {
    if (!AppendSocksAddress(request, host))
      return Record(esInvalidHost, 0, "The time server's name is too long");
    AppendPort(request, port);
  }
  if (!SendBy(fd, request, platform::monotonicMs() + timeoutMs, cancelFd_)) return TimedOut();
  const int64_t deadline = platform::monotonicMs() + timeoutMs;
  unsigned char reply[4];
  if (!ReceiveBy(fd, reply, 4, deadline, cancelFd_)) return TimedOut();
  if (reply[1] != 0) {
    const unsigned code = reply[1] < std::size(kSocksReplyTexts) ? reply[1] : 1;
    return Record(esProxyDenied, 0, std::string(kProxyCommandFailedText) + kSocksReplyTexts[code]);
  }
  // The bound address and port. They follow the reply at once, so the same deadline holds:
  // a proxy that stops half-way cannot hold the thread.
  return ReadBound(fd, reply[3], deadline);
}

int TASocks5Client::ReadBound(int fd, unsigned char type, int64_t deadline) {
  std::string bound;
  bool haveBound = false;
  unsigned char addr[256];
  switch (type) {
    case kSocksIpv4: {
      if (!ReceiveBy(fd, addr, 4, deadline, cancelFd_)) return TimedOut();
      in_addr a{};
      std::memcpy(&a.s_addr, addr, 4);
      bound = Dotted(a);
      haveBound = true;
      break;
    }
    case kSocksName: {
      unsigned char n = 0;
      if (!ReceiveBy(fd, &n, 1, deadline, cancelFd_)) return TimedOut();
      if (n > 0 && !ReceiveBy(fd, addr, n, deadline, cancelFd_)) return TimedOut();
      bound = PrintableName(addr, n);
      haveBound = true;
      break;
    }
    case kSocksIpv6:
      if (!ReceiveBy(fd, addr, 16, deadline, cancelFd_)) return TimedOut();
      break;
    default:
      // Where such an address ends, and the port and the server's answer begin, nothing
      // tells: whatever we read after it could be the rest of the reply.
      return Record(esInvalidProxy, 0,
                    "The proxy server's reply names an address of an unknown type (" +
                        std::to_string(type) + ")");
  }
  unsigned char boundPort[2];
  if (!ReceiveBy(fd, boundPort, 2, deadline, cancelFd_)) return TimedOut();
  bound_ = haveBound ? bound : std::string();
  relayPort_ = static_cast<uint16_t>((boundPort[0] << 8) | boundPort[1]);
  return 0;
}

int TASocks5Client::SendUdp(const std::string& host, int port, const unsigned char* data,
                            int length, sockaddr_in& local,
                            const std::function<void()>& beforeSend) {
  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return Record(esSocketError, errno, "");
  StampArrivals(sock.get());
  // The relay is at the address whose connection holds the association.
  sockaddr_in relay{};
  relay.sin_family = AF_INET;
  if (haveProxyAddress_) {
    relay.sin_addr = proxyAddress_;
  } else {
    std::vector<in_addr> addresses;
    if (!ResolveProxy(addresses)) return -1;
    relay.sin_addr = addresses.front();
  }
  relay.sin_port = htons(relayPort_);
  local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    // The protocol's port is taken (our own SNTP server, another time service on this
    // machine): any port will do, as for a direct query. A bind that fails even so is a
    // local failure and says what it was, never that the proxy could not be reached.
    local.sin_port = 0;
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
      return Record(esConnectFailed, errno, "");
  }
  // Connected to the relay, so that nothing else can pass for the answer.
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&relay), sizeof relay) != 0)
    return Record(esInvalidProxy, errno, kProxyUnreachableText);
  std::vector<unsigned char> datagram{0x00, 0x00, 0x00};
  if (!AppendSocksAddress(datagram, host))
    return Record(esInvalidHost, 0, "The time server's name is too long");
  AppendPort(datagram, port);
  sentHost_ = host;
  sentPort_ = port;
  datagram.reserve(datagram.size() + static_cast<size_t>(std::max(length, 0)));
  if (beforeSend) beforeSend();
  if (data != nullptr && length > 0) datagram.insert(datagram.end(), data, data + length);
  if (::send(sock.get(), datagram.data(), datagram.size(), 0) !=
      static_cast<ssize_t>(datagram.size()))
    return Record(esInvalidProxy, errno, kProxyUnreachableText);
  return sock.release();
}

namespace {

// The size of the header in front of a datagram from the relay, whatever its fragment number:
// 0 when the datagram is too short for it or its address is of no type we know.
int RelayHeaderSize(const unsigned char* data, int length) {
  if (length < 4) return 0;
  int header = 0;
  switch (data[3]) {
    case kSocksIpv4:
      header = 10;
      break;
    case kSocksIpv6:
      header = 22;
      break;
    case kSocksName:
      if (length < 5) return 0;
      header = 7 + data[4];
      break;
    default:
      return 0;
  }
  return header > length ? 0 : header;
}

}  // namespace

// Length of the header in front of a datagram from the relay, 0 when it does not fit, -1
// when it names another sender than the server asked.
int TASocks5Client::RelayHeaderLength(const unsigned char* data, int length) const {
  // A fragment number other than zero: a piece of a larger datagram, which we do not put
  // together (RFC 1928 says to drop it). Read as a whole, its bytes would pass for an answer.
  if (length < 4 || data[2] != 0) return 0;
  const int header = RelayHeaderSize(data, length);
  if (header == 0) return 0;
  // The relay passes on whatever reaches its port for us, and its header names who sent it:
  // a datagram from another host or port answers nothing we asked. A server asked by its
  // address must be that address; one asked by name was looked up by the proxy, so only a
  // name in the header can be held against it (names compare without regard to case).
  const int port = (data[header - 2] << 8) | data[header - 1];
  if (port != sentPort_) return -1;
  in_addr asked{};
  if (inet_pton(AF_INET, sentHost_.c_str(), &asked) == 1)
    return data[3] == kSocksIpv4 && std::memcmp(data + 4, &asked.s_addr, 4) == 0 ? header : -1;
  if (data[3] != kSocksName) return header;
  const auto* name = reinterpret_cast<const char*>(data + 5);
  return static_cast<size_t>(data[4]) == sentHost_.size() &&
                 strncasecmp(name, sentHost_.c_str(), data[4]) == 0
             ? header
             : -1;
}

std::string TASocks5Client::RelaySender(const unsigned char* data, int length) const {
  const int header = RelayHeaderSize(data, length);
  if (header == 0) return std::string();
  switch (data[3]) {
    case kSocksIpv4: {
      in_addr a{};
      std::memcpy(&a.s_addr, data + 4, 4);
      return Dotted(a);
    }
    case kSocksIpv6: {
      char text[INET6_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET6, data + 4, text, sizeof text) == nullptr) break;
      return text;
    }
    default:
      return PrintableName(data + 5, data[4]);
  }
  return std::string();
}

std::string TASocks5Client::RelayFault(const unsigned char* data, int length) {
  if (length >= 4 && data[3] != kSocksIpv4 && data[3] != kSocksIpv6 && data[3] != kSocksName)
    return "the relay's header has an address of unknown type " + std::to_string(data[3]);
  if (RelayHeaderSize(data, length) == 0) return "the relay's datagram is too short for its header";
  if (data[2] != 0)
    return "a fragment of a relayed datagram (number " + std::to_string(data[2]) +
           "), which is not put together";
  return std::string();
}
