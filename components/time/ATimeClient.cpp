// Properties, errors and events of the time client, and its queries over TCP and UDP.
#include "components/time/ATimeClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "components/time/detail/TimeClientCommon.h"
#include "platform/clock.h"

using namespace kv::timeclient;

namespace {

// Where the first complete answer of a TCP protocol ends in what has arrived, 0 while it is
// not complete: four bytes for Time (more at once is a wrong answer, which the decoder
// refuses); for Daytime and NIST the first line that holds text, up to and with its line
// end, the blank lines before it included (NIST servers begin with one). A zero byte ends a
// text as a line end does.
int AnswerEnd(TATimeProtocol protocol, const unsigned char* data, int length) {
  if (protocol == tpTimeTcp) return length >= 4 ? length : 0;
  int i = 0;
  while (i < length && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
    ++i;
  for (; i < length; ++i) {
    if (data[i] != '\r' && data[i] != '\n' && data[i] != 0) continue;
    int end = i + 1;
    if (data[i] == '\r' && end < length && data[end] == '\n') ++end;
    return end;
  }
  return 0;
}

constexpr const char* kIpv4OnlyText = "the time client speaks IPv4 only";

// The resolver's failures by their own names: its codes are not errno values, and a bare
// negative number in the log reads as one.
constexpr struct {
  int code;
  const char* name;
} kResolverErrors[] = {
    {EAI_NONAME, "EAI_NONAME"}, {EAI_AGAIN, "EAI_AGAIN"},           {EAI_FAIL, "EAI_FAIL"},
    {EAI_FAMILY, "EAI_FAMILY"}, {EAI_MEMORY, "EAI_MEMORY"},         {EAI_SERVICE, "EAI_SERVICE"},
    {EAI_NODATA, "EAI_NODATA"}, {EAI_ADDRFAMILY, "EAI_ADDRFAMILY"},
};

std::string ResolverText(int rc) {
  std::string name = std::to_string(rc);
  for (const auto& e : kResolverErrors)
    if (e.code == rc) name = e.name;
  return std::string(gai_strerror(rc)) + " (resolver: " + name + ")";
}

}  // namespace

TATimeClient::TATimeClient()
    : cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      worker_({[this] { return Interval(); }, [this] { GetTime(); },
               [this](int fd) { ReadDatagram(fd); },
               [this](int code, const std::string& text) { Fail(esSocketError, code, text); }}) {}

TATimeClient::~TATimeClient() {
  worker_.Stop();
  if (cancelFd_ >= 0) ::close(cancelFd_);
}

void TATimeClient::Abort() {
  aborted_ = true;
  // Never read back: the descriptor stays readable, so every wait from now on ends at once.
  uint64_t one = 1;
  if (cancelFd_ >= 0) (void)!::write(cancelFd_, &one, sizeof one);
}

bool TATimeClient::Await(int fd, short events, int64_t deadlineMs) {
  return PollUntil(fd, events, deadlineMs, cancelFd_);
}

#define KV_GETTER(Type, Name, member)      \
  Type TATimeClient::Name() const {        \
    std::lock_guard<std::mutex> lock(mu_); \
    return member;                         \
  }
#define KV_SETTER(Type, Name, member)        \
  void TATimeClient::Set##Name(Type value) { \
    std::lock_guard<std::mutex> lock(mu_);   \
    member = value;                          \
  }

KV_GETTER(bool, TimeValid, timeValid_)
KV_GETTER(int, Interval, interval_)
KV_GETTER(bool, ForcePort, forcePort_)
KV_SETTER(bool, ForcePort, forcePort_)
KV_GETTER(int, ServerTimeZone, serverTimeZone_)
KV_GETTER(int, PresetTimeZone, presetTimeZone_)
KV_SETTER(int, PresetTimeZone, presetTimeZone_)
KV_GETTER(TAErrorStatus, ErrorStatus, errorStatus_)
KV_GETTER(std::string, LastErrorText, lastErrorText_)
KV_GETTER(TATimeProtocol, Protocol, protocol_)
KV_SETTER(TATimeProtocol, Protocol, protocol_)
KV_GETTER(std::string, Address, address_)
KV_SETTER(const std::string&, Address, address_)
KV_GETTER(std::string, Host, host_)
KV_SETTER(const std::string&, Host, host_)
KV_GETTER(TDateTime, UtcTime, utcTime_)
KV_GETTER(TDateTime, LocalTime, localTime_)
KV_GETTER(bool, SetTime, setTime_)
KV_SETTER(bool, SetTime, setTime_)
KV_GETTER(std::string, ProxyHost, proxyHost_)
KV_SETTER(const std::string&, ProxyHost, proxyHost_)
KV_GETTER(int, ProxyPort, proxyPort_)
KV_SETTER(int, ProxyPort, proxyPort_)
KV_GETTER(std::string, ProxyLogin, proxyLogin_)
KV_SETTER(const std::string&, ProxyLogin, proxyLogin_)
KV_GETTER(std::string, ProxyPassword, proxyPassword_)
KV_SETTER(const std::string&, ProxyPassword, proxyPassword_)
KV_GETTER(std::string, LocalIp, localIp_)
KV_SETTER(const std::string&, LocalIp, localIp_)
KV_GETTER(std::string, ServerAddress, serverAddress_)
KV_GETTER(std::string, ReceivedText, receivedText_)
KV_GETTER(uint32_t, RawTime, rawTime_)
KV_GETTER(int32_t, TimeDiff, timeDiff_)
KV_GETTER(int, LastError, lastError_)
KV_GETTER(TASntpData, SntpData, sntpData_)
KV_GETTER(uint16_t, ProxyRelayPort, proxyRelayPort_)
KV_GETTER(int64_t, AnsweredAtMono, acceptedAtMono_)
KV_GETTER(TATimeRefusal, LastRefusal, refusal_)
#undef KV_GETTER
#undef KV_SETTER

std::string TATimeClient::FormatDateTimeString(TDateTime value) {
  platform::DateTimeParts p = platform::unixMsToParts(platform::dateTimeToUnixMs(value));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.04d-%.02d-%.02d %.02d:%.02d:%.02d,%.03d", p.year, p.month,
                p.day, p.hour, p.minute, p.second, p.millisecond);
  return buf;
}

// =============================================================================================
// Errors and events

void TATimeClient::Fire(const TNotifyEvent& event) {
  if (event) event(this);
}

void TATimeClient::SetError(TAErrorStatus status) {
  int code = errno;
  std::lock_guard<std::mutex> lock(mu_);
  errorStatus_ = status;
  lastError_ = code;
  lastErrorText_ = ErrnoText(code);
}

// The one place where a failure is recorded and reported; returns false for the caller.
bool TATimeClient::Fail(TAErrorStatus status, int code, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    errorStatus_ = status;
    lastError_ = code;
    lastErrorText_ = text.empty() ? ErrnoText(code) : text;
  }
  Fire(OnError);
  return false;
}

void TATimeClient::RecordUnexpected(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  errorStatus_ = esSocketError;
  lastError_ = 0;
  lastErrorText_ = text;
  timeValid_ = false;
}

void TATimeClient::ResetError() {
  std::lock_guard<std::mutex> lock(mu_);
  lastError_ = 0;
  errorStatus_ = esNoError;
  lastErrorText_.clear();
  kissCode_.clear();
  refusal_ = trNone;
}

std::string TATimeClient::RefusedText() const {
  std::lock_guard<std::mutex> lock(mu_);
  // A server that tells us to go away (RATE, DENY, ...) says so in its reference ID.
  return kissCode_.empty() ? kInvalidFormatText : "The server sent the kiss code " + kissCode_;
}

void TATimeClient::Accept(int64_t utcMs, int32_t timeDiff, int serverZone, int64_t arrivalUs) {
  const int64_t nowMono = platform::monotonicMs();
  {
    std::lock_guard<std::mutex> lock(mu_);
    utcMs_ = utcMs;
    utcTime_ = ToDateTime(utcMs);
    localTime_ = TASntpData::UtcToLocal(utcTime_);
    serverTimeZone_ = serverZone;
    timeDiff_ = timeDiff;
    timeValid_ = true;
    // utcMs is the server's time when the answer arrived, which may have been a while ago.
    acceptedAtMono_ = arrivalUs != 0
                          ? nowMono - std::max<int64_t>(0, (PreciseUtcUs() - arrivalUs) / 1000)
                          : nowMono;
  }
  Fire(OnTime);
}

bool TATimeClient::Refuse(TATimeRefusal why) {
  std::lock_guard<std::mutex> lock(mu_);
  refusal_ = why;
  timeValid_ = false;
  return false;
}

// Time, Daytime and NIST answers report the difference to the local clock as a magnitude.
void TATimeClient::AcceptTextTime(int64_t utcMs, int serverZone, int64_t timeCount) {
  TATimeSample sample;
  sample.UtcMs = utcMs;
  sample.TimeCount = timeCount;
  if (const TATimeRefusal why = TATimeGate::Judge(sample); why != trNone) {
    Refuse(why);
    return;
  }
  int64_t diff = platform::nowUtcMs() - utcMs;
  Accept(utcMs, Saturate32(diff < 0 ? -diff : diff), serverZone, textArrivalUs_);
}

std::string TATimeClient::TimeServerAddress() const {
  std::lock_guard<std::mutex> lock(mu_);
  return proxied_ ? proxiedServer_ : serverAddress_;
}

int64_t TATimeClient::AnswerUtcMs() const {
  std::lock_guard<std::mutex> lock(mu_);
  switch (protocol_) {
    case tpTimeTcp:
    case tpTimeUdp:
    case tpDayTimeTcp:
    case tpDayTimeUdp:
      return utcMs_ + WholeSecondMiddleMs;
    default:
      return utcMs_;
  }
}

// Sets the clock to the accepted time, moved on by however long the OnTime handlers took.
void TATimeClient::ApplyClock() {
  const int64_t answer = AnswerUtcMs();
  int64_t target;
  {
    std::lock_guard<std::mutex> lock(mu_);
    target = answer + (platform::monotonicMs() - acceptedAtMono_);
  }
  int rc = platform::setSystemTimeUtc(target);
  if (rc != 0) {
    // The answer itself stays valid; the caller finds why the clock did not move here.
    std::lock_guard<std::mutex> lock(mu_);
    lastError_ = rc;
    lastErrorText_ = ErrnoText(rc);
  }
}

// =============================================================================================
// The activity: periodic queries, or listening for broadcasts, on the worker's thread

void TATimeClient::SetInterval(int ms) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    interval_ = ms;
  }
  worker_.Wake();
}

void TATimeClient::SetActive(bool value) {
  std::lock_guard<std::recursive_mutex> guard(activeMu_);
  if (value == active_) return;
  if (!value) {
    const bool wasListening = worker_.Listening();
    worker_.Stop();
    active_ = false;
    if (wasListening) busy_ = false;  // queries are possible again
    return;
  }
  const bool listening = Protocol() == tpMulticastSntp;
  if (listening) ResetError();
  // No query while the port is ours.
  if (worker_.Start(listening, LocalIp(), [&] {
        if (listening) busy_ = true;
      }))
    active_ = true;
}

void TATimeClient::OnTimer() {
  if (worker_.WithListenSocket([this](int fd) {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) ReadDatagram(fd);
      }))
    return;
  GetTime();
}

void TATimeClient::ReadDatagram(int fd) {
  unsigned char buf[100];
  sockaddr_in from{};
  int64_t arrivalUs = 0;
  const ssize_t n = ReceiveStamped(fd, buf, sizeof buf, MSG_DONTWAIT, from, arrivalUs);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    Fail(esSocketError, errno);
    return;
  }
  ResetError();
  {
    std::lock_guard<std::mutex> lock(mu_);
    serverAddress_ = Dotted(from.sin_addr);
    timeValid_ = false;
  }
  DecodeSntp(buf, static_cast<int>(n), true, arrivalUs);
  if (!TimeValid()) {
    // Our own broadcast, back from the network: the clock would only confirm itself, and
    // nobody did wrong.
    if (LastRefusal() == trOwnBroadcast) return;
    Fail(esInvalidFormat, 0, RefusedText());
    return;
  }
  if (SetTime()) ApplyClock();
}

// =============================================================================================
// Queries

bool TATimeClient::WaitForSocket(int socket, int timeoutMs) {
  int64_t deadline = platform::monotonicMs() + std::max(timeoutMs, 0);
  for (;;) {
    int64_t left = deadline - platform::monotonicMs();
    if (left < 0) left = 0;
    pollfd p{socket, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r > 0) return (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool TATimeClient::GetTime() {
  if (Protocol() == tpMulticastSntp) return false;
  bool idle = false;
  if (!busy_.compare_exchange_strong(idle, true)) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lastError_ = 0;
    errorStatus_ = esNoError;
    lastErrorText_.clear();
    kissCode_.clear();
    refusal_ = trNone;
    timeValid_ = false;
    timeDiff_ = 0;
  }
  bool ok = false;
  try {
    if (aborted_) throw QueryCancelled{};
    ok = RunQuery();
  } catch (const QueryCancelled&) {
    // The owner is going away: the sockets have closed on the way out, and the query ends
    // as a failure that says so.
    ok = Fail(esTimeout, ECANCELED, kCancelledText);
  } catch (const std::exception& e) {
    // Nothing of ours throws on purpose; whatever did (memory, a handler) ends this query.
    RecordUnexpected(e.what());
  } catch (...) {
    RecordUnexpected("Unexpected failure");
  }
  busy_ = false;
  return ok && TimeValid();
}

bool TATimeClient::RunQuery() {
  TATimeProtocol protocol;
  std::string target, proxy;
  {
    std::lock_guard<std::mutex> lock(mu_);
    protocol = protocol_;
    target = address_.empty() ? host_ : address_;
    proxy = proxyHost_;
  }
  if (protocol > tpNist) return Fail(esSocketError, EINVAL);
  uint16_t port = kProtocolPort[protocol];
  const bool proxied = !proxy.empty() && protocol != tpAnycastSntp;
  {
    std::lock_guard<std::mutex> lock(mu_);
    proxied_ = proxied;
    proxiedServer_.clear();
    in_addr given{};
    if (proxied && inet_pton(AF_INET, target.c_str(), &given) == 1) proxiedServer_ = target;
  }
  if (proxied) return QueryThroughProxy(target, port);

  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  if (protocol == tpAnycastSntp) {
    remote.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  } else {
    if (!ResolveTarget(target, remote)) return false;
    std::lock_guard<std::mutex> lock(mu_);
    serverAddress_ = Dotted(remote.sin_addr);
  }
  return IsTcp(protocol) ? QueryTcp(remote) : QueryUdp(remote, protocol == tpAnycastSntp);
}

bool TATimeClient::ResolveTarget(const std::string& target, sockaddr_in& remote) {
  if (!target.empty() && inet_pton(AF_INET, target.c_str(), &remote.sin_addr) == 1) return true;
  if (target.empty()) return Fail(esInvalidHost, 0, "No time server was given");
  in6_addr v6{};
  if (inet_pton(AF_INET6, target.c_str(), &v6) == 1)
    return Fail(esInvalidHost, 0, target + " is an IPv6 address; " + kIpv4OnlyText);
  // Both families asked at once: a name that has IPv6 addresses only is told apart from one
  // that has none, without a second wait on the resolver.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(target.c_str(), nullptr, &hints, &found);
  if (rc == EAI_SYSTEM) return Fail(esInvalidHost, errno);
  if (rc != 0) return Fail(esInvalidHost, 0, ResolverText(rc));
  bool v6Only = false;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      remote.sin_addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      freeaddrinfo(found);
      return true;
    }
    v6Only = v6Only || a->ai_family == AF_INET6;
  }
  if (found) freeaddrinfo(found);
  return Fail(
      esInvalidHost, 0,
      v6Only ? target + " has IPv6 addresses only; " + kIpv4OnlyText : ResolverText(EAI_NODATA));
}

bool TATimeClient::QueryTcp(const sockaddr_in& remote) {
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return Fail(esSocketError, errno);
  // Before the connection: a server may answer as soon as it is made.
  StampArrivals(sock.get());
  // Non-blocking connect, so that an unreachable server costs at most the answer timeout.
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    if (errno != EINPROGRESS) return Fail(esConnectFailed, errno);
    if (!Await(sock.get(), POLLOUT, platform::monotonicMs() + AnswerTimeoutMs))
      return Fail(esConnectFailed, ETIMEDOUT);
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return Fail(esConnectFailed, err);
  }
  return ReadTcpAnswer(sock.release());
}

// The wait, the answer and its decoding on a connected TCP socket (direct or through the
// proxy), which this closes.
bool TATimeClient::ReadTcpAnswer(int fd) {
  Fd sock(fd);
  Fire(OnConnect);

  // The answer is decoded, and so timed, the moment it is complete: a server that keeps the
  // connection open after it, or sends it a byte at a time, cannot make it late. An answer
  // also ends where the server closes, or where it fills the buffer.
  // It is timed by the arrival of its last bytes, not by when this thread got round to
  // reading them: a whole-second answer is taken as the middle of its second at that moment.
  const TATimeProtocol protocol = Protocol();
  StampArrivals(sock.get());
  unsigned char buf[254];
  int total = 0, end = 0;
  int64_t arrivalUs = 0;
  const int64_t deadline = platform::monotonicMs() + AnswerTimeoutMs;
  while (end == 0 && total < static_cast<int>(sizeof buf)) {
    if (!Await(sock.get(), POLLIN, deadline))
      return Fail(esTimeout, 0, total == 0 ? kTimedOutText : kIncompleteText);
    sockaddr_in unused{};
    ssize_t n = ReceiveStamped(sock.get(), buf + total, sizeof buf - total, 0, unused, arrivalUs);
    if (n > 0) {
      total += static_cast<int>(n);
      end = AnswerEnd(protocol, buf, total);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR && errno != EAGAIN) {
      return Fail(ReceiveFailure(errno), errno);
    }
  }
  if (end == 0) end = total;
  sock.reset();
  Fire(OnDisconnect);

  textArrivalUs_ = total > 0 ? arrivalUs : 0;
  switch (protocol) {
    case tpTimeTcp:
      if (end == 4) CalcTime(GetBe32(buf));
      break;
    case tpDayTimeTcp:
      CalcDayTime(buf, end);
      break;
    default:
      CalcNist(buf, end);
      break;
  }
  textArrivalUs_ = 0;
  return Complete();
}

bool TATimeClient::QueryUdp(const sockaddr_in& remote, bool anycast) {
  TATimeProtocol protocol;
  bool forcePort;
  std::string localIp;
  {
    std::lock_guard<std::mutex> lock(mu_);
    protocol = protocol_;
    forcePort = forcePort_;
    localIp = localIp_;
  }
  unsigned char request[200] = {};
  const int requestLength = protocol == tpTimeUdp      ? 4
                            : protocol == tpDayTimeUdp ? 48
                                                       : TASntpData::PacketSize;
  // An SNTP request is stamped last, right before it goes: its time is T1 of the offset.
  auto stamp = [&] {
    if (protocol == tpTimeUdp || protocol == tpDayTimeUdp) return;
    std::lock_guard<std::mutex> lock(mu_);
    sntpData_.BuildRequest(request);
  };

  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return Fail(esSocketError, errno);
  StampArrivals(sock.get());
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(forcePort ? ntohs(remote.sin_port) : 0);
  if (!localIp.empty() && inet_pton(AF_INET, localIp.c_str(), &local.sin_addr) != 1)
    return Fail(esConnectFailed, EADDRNOTAVAIL);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    if (!forcePort) return Fail(esConnectFailed, errno);
    local.sin_port = 0;  // the protocol's port is taken: any port will do
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return Fail(esConnectFailed, errno);
  }
  if (anycast) {
    int on = 1;
    if (setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
      return Fail(esSocketError, errno);
    stamp();
    if (::sendto(sock.get(), request, requestLength, 0, reinterpret_cast<const sockaddr*>(&remote),
                 sizeof remote) != requestLength)
      return Fail(esConnectFailed, errno);
  } else {
    // Connected, so that only the server asked can answer (RFC 9109).
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)
      return Fail(esConnectFailed, errno);
    stamp();
    if (::send(sock.get(), request, requestLength, 0) != requestLength)
      return Fail(esConnectFailed, errno);
  }
  Fire(OnConnect);

  unsigned char buf[200];
  sockaddr_in from{};
  int64_t arrivalUs = 0;
  const int64_t deadline = platform::monotonicMs() + AnswerTimeoutMs;
  int n = ReceiveDatagram(sock.get(), buf, sizeof buf, from, arrivalUs, deadline);
  if (n < 0) return false;
  if (anycast || protocol == tpSntp) {
    // A reply that does not match our request is not the answer (RFC 4330): it is passed over
    // and the query waits on for the right one until its time runs out. Any host of the
    // network may answer a broadcast request, and the first to answer need not be a good
    // server: for anycast every refused answer is passed over. On the time-out the last
    // refusal is the outcome.
    std::optional<std::pair<int64_t, int32_t>> got;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        serverAddress_ = Dotted(anycast ? from.sin_addr : remote.sin_addr);
      }
      got = ReadSntp(buf, n, false, arrivalUs);
      if (got) break;
      const TATimeRefusal why = LastRefusal();
      if (!anycast && why != trNotOurRequest) break;
      if (OnPassedOver) OnPassedOver(this, Dotted(from.sin_addr), why);
      // On the time-out, from still names the sender refused last.
      n = ReceiveDatagram(sock.get(), buf, sizeof buf, from, arrivalUs, deadline, true);
      if (n == -1) return false;
      if (n == -2) break;
    }
    sock.reset();
    Fire(OnDisconnect);
    if (got) Accept(got->first, got->second, 0, arrivalUs);
    return Complete();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    serverAddress_ = Dotted(remote.sin_addr);
  }
  sock.reset();
  Fire(OnDisconnect);
  return DecodeUdpAnswer(buf, static_cast<int>(n), arrivalUs);
}

int TATimeClient::ReceiveDatagram(int fd, unsigned char* buf, size_t size, sockaddr_in& from,
                                  int64_t& arrivalUs, int64_t deadline, bool quietTimeout) {
  for (;;) {
    if (!Await(fd, POLLIN, deadline)) {
      if (quietTimeout) return -2;
      Fail(esTimeout, 0, kTimedOutText);
      return -1;
    }
    const ssize_t n = ReceiveStamped(fd, buf, size, 0, from, arrivalUs);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR && errno != EAGAIN) {
      const int err = errno;
      Fail(ReceiveFailure(err), err);
      return -1;
    }
  }
}

bool TATimeClient::DecodeUdpAnswer(const unsigned char* data, int length, int64_t arrivalUs) {
  textArrivalUs_ = arrivalUs;
  switch (Protocol()) {
    case tpTimeUdp:
      CalcTime(data, length);
      break;
    case tpDayTimeUdp:
      CalcDayTime(data, length);
      break;
    default:
      DecodeSntp(data, length, false, arrivalUs);
      break;
  }
  textArrivalUs_ = 0;
  return Complete();
}

// The end of every answered query: a refused answer is an error, an accepted one may set
// the clock (after OnTime, which the decoder fired).
bool TATimeClient::Complete() {
  if (!TimeValid()) return Fail(esInvalidFormat, 0, RefusedText());
  if (SetTime()) ApplyClock();
  return true;
}

// =============================================================================================
// Decoders

void TATimeClient::CalcSntp(const unsigned char* data, int length) {
  DecodeSntp(data, length, worker_.Listening(), TASntpData::NowUtcUs());
}

void TATimeClient::DecodeSntp(const unsigned char* data, int length, bool listening,
                              int64_t arrivalUs) {
  if (auto got = ReadSntp(data, length, listening, arrivalUs))
    Accept(got->first, got->second, 0, arrivalUs);
}

std::optional<std::pair<int64_t, int32_t>> TATimeClient::ReadSntp(const unsigned char* data,
                                                                  int length, bool listening,
                                                                  int64_t arrivalUs) {
  TASntpData& d = sntpData_;  // only this thread writes it while a query or a tick runs
  std::lock_guard<std::mutex> lock(mu_);
  refusal_ = trMalformed;
  if (data == nullptr) return std::nullopt;
  TATimeSample sample;
  sample.Packet = data;
  sample.Length = length;
  sample.Mode = listening ? smBroadcast : smServer;
  sample.RequestTransmit = d.RequestTransmit();
  refusal_ = TATimeGate::Judge(sample, listening ? IsOwnBroadcast : TATimeGate::TOwnBroadcast());
  if (refusal_ == trMalformed) return std::nullopt;
  // Decoded also when refused: the log shows what came.
  d.DecodeAtUs(data, arrivalUs);
  if (refusal_ == trKissCode) kissCode_ = d.RefID();
  if (refusal_ != trNone) return std::nullopt;
  return std::make_pair(d.DateTimeMs(), Saturate32(d.LocalClockOffset()));
}
