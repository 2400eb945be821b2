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
#include <mutex>
#include <vector>

#include "components/time/ASocks5Client.h"
#include "components/time/ATimeAnswer.h"
#include "components/time/detail/Fd.h"
#include "components/time/detail/TimeClientCommon.h"
#include "platform/clock/clock.h"

using namespace kv::timeclient;

namespace {

// An answer's bytes as text, every one of them: a zero byte is a byte of the answer.
std::string TextOf(const unsigned char* data, int length) {
  if (data == nullptr || length <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

// Turns our own request into the answer a server would give it: the same stamps, mode 4.
void AnswerAsServer(unsigned char* reply, const unsigned char* request) {
  std::memcpy(reply + TASntpData::OfsOrigTime, request + TASntpData::OfsTransTime, 8);
  reply[TASntpData::OfsHeader] = TASntpData::HeaderByte(liNoWarning, 3, smServer);
  reply[TASntpData::OfsStratum] = 2;
  TASntpData::EncodeTimestampUs(reply, TASntpData::OfsRecvTime, TASntpData::NowUtcUs());
  TASntpData::EncodeTimestampUs(reply, TASntpData::OfsTransTime, TASntpData::NowUtcUs());
}

// Runs the path of an SNTP exchange once, untimed, over loopback and between two sockets of
// this process: the first exchange of a process otherwise pays for what is not warm yet (the
// library calls bound lazily, the kernel's send path, our own code) between the stamp of its
// request and the request leaving, and reads the offset that much too high. Nothing goes to
// the server. Where loopback does not work, the first query simply goes cold.
void WarmSntpPath() {
  static std::once_flag once;
  std::call_once(once, [] {
    Fd server(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    Fd client(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (server.get() < 0 || client.get() < 0) return;
    sockaddr_in at{};
    if (!BindLoopback(server.get(), at)) return;
    StampArrivals(client.get());
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(client.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::connect(client.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
      return;
    TASntpData scratch;
    unsigned char request[200] = {};
    scratch.BuildRequest(request);
    if (::send(client.get(), request, TASntpData::PacketSize, 0) != TASntpData::PacketSize) return;
    const int64_t deadline = platform::monotonicMs() + 100;
    unsigned char reply[200];
    sockaddr_in from{};
    int64_t arrivalUs = 0;
    if (!PollUntil(server.get(), POLLIN, deadline, -1) ||
        ReceiveStamped(server.get(), reply, sizeof reply, 0, from, arrivalUs) !=
            TASntpData::PacketSize)
      return;
    AnswerAsServer(reply, request);
    if (::sendto(server.get(), reply, TASntpData::PacketSize, 0, reinterpret_cast<sockaddr*>(&from),
                 sizeof from) != TASntpData::PacketSize)
      return;
    if (!PollUntil(client.get(), POLLIN, deadline, -1) ||
        ReceiveStamped(client.get(), reply, sizeof reply, 0, from, arrivalUs) !=
            TASntpData::PacketSize)
      return;
    TATimeSample sample;
    sample.Packet = reply;
    sample.Length = TASntpData::PacketSize;
    sample.RequestTransmit = scratch.RequestTransmit();
    sample.ArrivalUs = arrivalUs;
    // A warm-up: the path is run for its cost; its verdict is not wanted.
    (void)TATimeGate::Judge(sample);
    scratch.DecodeAtUs(reply, arrivalUs);
  });
}

// The same for an SNTP exchange through a SOCKS5 proxy's relay: our SOCKS client stamps and
// sends its relay datagram, as a query does, to a socket of this process on loopback that
// stands in for the relay and answers as one would (its header naming the server asked), and
// the answer goes through the header check, the gate and the decoder. The proxy's control
// connection needs no warming: it is made before the request is stamped. Neither the proxy
// nor the server sees anything of it.
void WarmProxiedSntpPath() {
  static std::once_flag once;
  std::call_once(once, [] {
    Fd relay(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (relay.get() < 0) return;
    sockaddr_in at{};
    if (!BindLoopback(relay.get(), at)) return;
    const uint16_t relayPort = ntohs(at.sin_port);
    TASocks5Client socks("127.0.0.1", relayPort, "", "", -1);
    socks.SetRelayPort(relayPort);
    TASntpData scratch;
    unsigned char request[200] = {};
    sockaddr_in local{};
    // The server named is the relay's own port: held by the relay, so the client's socket
    // takes any port, and nothing listens there but us.
    Fd client(socks.SendUdp("127.0.0.1", relayPort, request, TASntpData::PacketSize, local,
                            [&] { scratch.BuildRequest(request); }));
    if (client.get() < 0) return;
    const int64_t deadline = platform::monotonicMs() + 100;
    unsigned char datagram[7 + 255 + 200];
    sockaddr_in from{};
    int64_t arrivalUs = 0;
    if (!PollUntil(relay.get(), POLLIN, deadline, -1)) return;
    const ssize_t n = ReceiveStamped(relay.get(), datagram, sizeof datagram, 0, from, arrivalUs);
    const int header = socks.RelayHeaderLength(datagram, static_cast<int>(std::max<ssize_t>(n, 0)));
    if (header <= 0 || n != header + TASntpData::PacketSize) return;
    AnswerAsServer(datagram + header, datagram + header);
    if (::sendto(relay.get(), datagram, n, 0, reinterpret_cast<sockaddr*>(&from), sizeof from) != n)
      return;
    if (!PollUntil(client.get(), POLLIN, deadline, -1)) return;
    const ssize_t got = ReceiveStamped(client.get(), datagram, sizeof datagram, 0, from, arrivalUs);
    const int answerHeader =
        socks.RelayHeaderLength(datagram, static_cast<int>(std::max<ssize_t>(got, 0)));
    if (answerHeader <= 0 || got != answerHeader + TASntpData::PacketSize) return;
    TATimeSample sample;
    sample.Packet = datagram + answerHeader;
    sample.Length = TASntpData::PacketSize;
    sample.RequestTransmit = scratch.RequestTransmit();
    sample.ArrivalUs = arrivalUs;
    // A warm-up: the path is run for its cost; its verdict is not wanted.
    (void)TATimeGate::Judge(sample);
    scratch.DecodeAtUs(datagram + answerHeader, arrivalUs);
  });
}

}  // namespace

TATimeClient::TATimeClient()
    : cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      worker_({[this] { return Interval(); }, [this] { GetTime(); },
               [this](int fd) { ReadDatagram(fd); },
               [this](int code, const std::string& text) { Fail(esSocketError, code, text); },
               [this](const std::string& text) {
                 if (OnListenProblem) OnListenProblem(this, text);
               }}) {}

std::string TATimeClient::GroupJoinFailureText(int Error) {
  return std::string("The multicast group ") + MulticastGroup + " could not be joined (" +
         ErrnoText(Error) + "); listening for broadcasts only";
}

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
  textReason_.clear();
  refusal_ = trNone;
}

std::string TATimeClient::RefusedText() const {
  std::lock_guard<std::mutex> lock(mu_);
  // A server that tells us to go away (RATE, DENY, ...) says so in its reference ID.
  if (!kissCode_.empty()) return "The server sent the kiss code " + kissCode_;
  // The rule that refused it, in the gate's words, as every path says it.
  if (!textReason_.empty()) return std::string(kInvalidFormatText) + ": " + textReason_;
  if (refusal_ != trNone && refusal_ != trMalformed)
    return std::string(kInvalidFormatText) + ": " + TATimeGate::RefusalName(refusal_);
  return kInvalidFormatText;
}

void TATimeClient::Accept(int64_t utcMs, int32_t timeDiff, int serverZone, int64_t arrivalMonoMs) {
  const int64_t nowMono = platform::clockMonotonicMs();
  {
    std::lock_guard<std::mutex> lock(mu_);
    utcMs_ = utcMs;
    utcTime_ = ToDateTime(utcMs);
    localTime_ = TASntpData::UtcToLocal(utcTime_);
    serverTimeZone_ = serverZone;
    timeDiff_ = timeDiff;
    timeValid_ = true;
    // utcMs is the server's time when the answer arrived, which may have been a while ago.
    acceptedAtMono_ = arrivalMonoMs != 0 ? std::min(arrivalMonoMs, nowMono) : nowMono;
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
void TATimeClient::AcceptText(const TATextTime& read, int64_t timeCount, int64_t arrivalMonoMs) {
  if (!read.Valid) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      textReason_ = read.Reason;
    }
    Refuse(trMalformed);
    return;
  }
  TATimeSample sample;
  sample.UtcMs = read.UtcMs;
  sample.TimeCount = timeCount;
  if (const TATimeRefusal why = TATimeGate::Judge(sample); why != trNone) {
    Refuse(why);
    return;
  }
  int64_t diff = platform::nowUtcMs() - read.UtcMs;
  Accept(read.UtcMs, Saturate32(diff < 0 ? -diff : diff), read.Zone, arrivalMonoMs);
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
    target = answer + (platform::clockMonotonicMs() - acceptedAtMono_);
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
  int64_t arrivalUs = 0, arrivalMonoMs = 0;
  const ssize_t n =
      ReceiveStamped(fd, buf, sizeof buf, MSG_DONTWAIT, from, arrivalUs, &arrivalMonoMs);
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
  DecodeSntp(buf, static_cast<int>(n), true, arrivalUs, arrivalMonoMs);
  if (!TimeValid()) {
    // Our own broadcast, back from the network: the clock would only confirm itself, and
    // nobody did wrong.
    if (LastRefusal() == trOwnBroadcast) return;
    // In the words the SNTP server's socket uses for the same broadcast, a short one too.
    Fail(esInvalidFormat, 0, TATimeGate::RefusedBroadcastText(LastRefusal()));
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
    textReason_.clear();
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
  std::vector<in_addr> addresses;
  if (protocol == tpAnycastSntp) {
    remote.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  } else {
    if (!ResolveTarget(target, addresses)) return false;
    remote.sin_addr = addresses.front();
    std::lock_guard<std::mutex> lock(mu_);
    serverAddress_ = Dotted(remote.sin_addr);
  }
  return IsTcp(protocol) ? QueryTcp(addresses, port) : QueryUdp(remote, protocol == tpAnycastSntp);
}

bool TATimeClient::ResolveTarget(const std::string& target, std::vector<in_addr>& addresses) {
  if (target.empty()) return Fail(esInvalidHost, 0, "No time server was given");
  int code = 0;
  const std::string why = ResolveIpv4All(target, addresses, code);
  return why.empty() ? true : Fail(esInvalidHost, code, why);
}

// Non-blocking connects, so that an unreachable address costs at most the answer timeout
// before the next is tried.
bool TATimeClient::QueryTcp(const std::vector<in_addr>& addresses, uint16_t port) {
  in_addr used{};
  int err = 0;
  bool noSocket = false;
  const int fd = ConnectEach(addresses, port, AnswerTimeoutMs, cancelFd_, used, err, noSocket);
  if (fd < 0) return Fail(noSocket ? esSocketError : esConnectFailed, err);
  {
    std::lock_guard<std::mutex> lock(mu_);
    serverAddress_ = Dotted(used);
  }
  return ReadTcpAnswer(fd);
}

// The wait, the answer and its decoding on a connected TCP socket (direct or through the
// proxy), which this closes.
bool TATimeClient::ReadTcpAnswer(int fd) {
  Fd sock(fd);
  Fire(OnConnect);

  // The answer is everything the server sends until the connection ends (RFC 867, RFC 868):
  // only read whole can it be judged whole, with whatever follows its line end or its fourth
  // byte. It is whole when it shows its own end, whatever then ends the connection: the
  // server's close, a reset, the end of the wait; through the proxy's CONNECT a break is only
  // the proxy's close, and the same rule tells it from an answer's end.
  const TATimeProtocol protocol = Protocol();
  TATimeAnswer answer;
  answer.ReadStream(sock.get(), platform::monotonicMs() + AnswerTimeoutMs,
                    [this](int f, int64_t deadline) { return Await(f, POLLIN, deadline); });
  if (!TATimeAnswer::ShowsItsEnd(protocol, answer.Bytes())) {
    if (answer.End() == TATimeAnswer::aeTimedOut)
      return Fail(esTimeout, 0, answer.Bytes().empty() ? kTimedOutText : kIncompleteText);
    if (answer.End() == TATimeAnswer::aeBroken)
      return Fail(ReceiveFailure(answer.Error()), answer.Error());
  }
  sock.reset();
  Fire(OnDisconnect);
  int64_t count = -1;
  const TATextTime read = ReadWholeAnswer(protocol, answer, true, count);
  if (count >= 0) {
    std::lock_guard<std::mutex> lock(mu_);
    rawTime_ = static_cast<uint32_t>(count);
  }
  AcceptText(read, count, answer.ArrivalOf(read.DatedAt));
  return Complete();
}

TATextTime TATimeClient::ReadWholeAnswer(TATimeProtocol protocol, const TATimeAnswer& answer,
                                         bool stream, int64_t& timeCount) {
  const TATextTime read = answer.Read(protocol, PresetTimeZone(), stream, timeCount);
  std::lock_guard<std::mutex> lock(mu_);
  if (protocol != tpTimeTcp && protocol != tpTimeUdp)
    receivedText_ = answer.Bytes().substr(0, TATimeAnswer::Longest);
  return read;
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
  if (protocol == tpSntp || anycast) WarmSntpPath();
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

  return AwaitUdpAnswer(sock, nullptr, nullptr, remote, anycast);
}

bool TATimeClient::AwaitUdpAnswer(Fd& sock, Fd* control, const TASocks5Client* relay,
                                  const sockaddr_in& remote, bool anycast) {
  const TATimeProtocol protocol = Protocol();
  const bool sntp = anycast || protocol == tpSntp;
  // Room for the largest relay header in front of an answer longer than any we take.
  unsigned char buf[7 + 255 + TATimeAnswer::Longest + 1];
  const size_t size = sizeof buf;
  sockaddr_in from{};
  int64_t arrivalUs = 0, arrivalMono = 0;
  const int64_t deadline = platform::monotonicMs() + AnswerTimeoutMs;
  std::optional<std::pair<int64_t, int32_t>> sntpAnswer;
  std::optional<TATextTime> textAnswer;
  int64_t timeCount = -1, datedMono = 0;
  bool passedOver = false;
  // A datagram that does not answer our request is not the answer (RFC 4330): it is passed
  // over before anything in it is believed, and the query waits on for the right one until
  // its time runs out; then the last refusal is the outcome. Any host of the network may
  // answer a broadcast request, and the first to answer need not be a good server: for
  // anycast every refused answer is passed over.
  for (;;) {
    int n =
        ReceiveDatagram(sock.get(), buf, size, from, arrivalUs, arrivalMono, deadline, passedOver);
    if (n == -1) return false;
    if (n == -2) break;
    // A datagram larger than the buffer was cut: what we hold of it is no answer.
    const bool cut = n > static_cast<int>(size);
    n = std::min(n, static_cast<int>(size));
    const int held = n;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Through the proxy the sender is its relay; a direct answer comes from the server
      // asked (the socket is connected), or for anycast from whoever answered.
      serverAddress_ = Dotted(control != nullptr || anycast ? from.sin_addr : remote.sin_addr);
    }
    const unsigned char* data = buf;
    TATimeRefusal why = trMalformed;
    std::string reason;  // a text's reader's own words
    if (relay != nullptr) {
      // The relay's header names the sender: one that is not the server asked is a stray.
      // Only the proxy vouches for it, so it never names the time server of the status.
      const int header = relay->RelayHeaderLength(buf, n);
      if (header < 0) why = trNotOurRequest;
      if (header == 0) reason = relay->RelayFault(buf, n);
      n = header <= 0 ? -1 : n - header;
      data = buf + std::max(header, 0);
    }
    if (n >= 0 && sntp) {
      sntpAnswer = ReadSntp(data, n, false, arrivalUs, arrivalMono);
      if (sntpAnswer) break;
      why = LastRefusal();
      // An answer to our own request that is refused all the same ends the query.
      if (!anycast && why != trNotOurRequest && why != trMalformed) break;
    } else if (n >= 0) {
      // Nothing marks a Time or Daytime answer as the answer to our request: one the reader
      // or the gate refuses is passed over as a stray, and the query waits on.
      TATimeAnswer answer;
      answer.SetDatagram(data, n, cut, arrivalMono);
      int64_t count = -1;
      const TATextTime read = ReadWholeAnswer(protocol, answer, false, count);
      {
        // Kept for the time-out: the reason of the last text passed over.
        std::lock_guard<std::mutex> lock(mu_);
        textReason_ = reason = read.Reason;
      }
      if (read.Valid) {
        TATimeSample sample;
        sample.UtcMs = read.UtcMs;
        sample.TimeCount = count;
        why = TATimeGate::Judge(sample);
        if (why == trNone) {
          textAnswer = read;
          timeCount = count;
          datedMono = answer.ArrivalOf(read.DatedAt);
          break;
        }
      }
    }
    Refuse(why);
    passedOver = true;
    PassOver(from, relay, buf, held, why, reason);
  }
  sock.reset();
  if (control != nullptr) control->reset();
  Fire(OnDisconnect);
  if (sntpAnswer) Accept(sntpAnswer->first, sntpAnswer->second, 0, arrivalMono);
  if (textAnswer) {
    if (timeCount >= 0) {
      std::lock_guard<std::mutex> lock(mu_);
      rawTime_ = static_cast<uint32_t>(timeCount);
    }
    AcceptText(*textAnswer, timeCount, datedMono);
  }
  return Complete();
}

void TATimeClient::PassOver(const sockaddr_in& from, const TASocks5Client* relay,
                            const unsigned char* datagram, int length, TATimeRefusal why,
                            const std::string& reason) {
  if (!OnPassedOver) return;
  TATimePassedOver what;
  what.From = Dotted(from.sin_addr);
  if (relay != nullptr) {
    what.Relay = what.From;
    what.From = relay->RelaySender(datagram, length);
    if (what.From.empty()) what.From = what.Relay;
  }
  what.Why = why;
  what.Reason = reason;
  OnPassedOver(this, what);
}

bool TATimeClient::QueryThroughProxy(const std::string& target, uint16_t port) {
  const TATimeProtocol protocol = Protocol();
  const bool udp = !IsTcp(protocol);
  if (protocol == tpSntp) WarmProxiedSntpPath();
  TASocks5Client socks(ProxyHost(), ProxyPort(), ProxyLogin(), ProxyPassword(), cancelFd_);
  // Records what the SOCKS client met, as every failure of a query is recorded.
  auto failed = [&] {
    const TASocks5Client::TFailure& e = socks.Error();
    return Fail(e.Status, e.Code, e.Text);
  };
  Fd control(socks.Open(target, port, udp, AnswerTimeoutMs));
  if (control.get() < 0) return failed();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!socks.BoundAddress().empty()) serverAddress_ = socks.BoundAddress();
    proxyRelayPort_ = socks.RelayPort();
  }
  if (!udp) return ReadTcpAnswer(control.release());

  unsigned char request[200] = {};
  const int requestLength = protocol == tpDayTimeUdp ? 48
                            : protocol == tpSntp     ? TASntpData::PacketSize
                                                     : 4;
  // An SNTP request is stamped last, right before it goes (the relay's socket made, the
  // proxy's name looked up again): its time is T1 of the offset.
  auto stamp = [&] {
    if (protocol != tpSntp) return;
    std::lock_guard<std::mutex> lock(mu_);
    sntpData_.BuildRequest(request);
  };
  sockaddr_in local{};
  Fd sock(socks.SendUdp(target, port, request, requestLength, local, stamp));
  if (sock.get() < 0) return failed();
  Fire(OnConnect);
  return AwaitUdpAnswer(sock, &control, &socks, sockaddr_in{}, false);
}

int TATimeClient::ReceiveDatagram(int fd, unsigned char* buf, size_t size, sockaddr_in& from,
                                  int64_t& arrivalUs, int64_t& arrivalMonoMs, int64_t deadline,
                                  bool quietTimeout) {
  for (;;) {
    if (!Await(fd, POLLIN, deadline)) {
      if (quietTimeout) return -2;
      Fail(esTimeout, 0, kTimedOutText);
      return -1;
    }
    const ssize_t n = ReceiveStamped(fd, buf, size, MSG_TRUNC, from, arrivalUs, &arrivalMonoMs);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR && errno != EAGAIN) {
      const int err = errno;
      Fail(ReceiveFailure(err), err);
      return -1;
    }
  }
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

void TATimeClient::CalcTime(const unsigned char* data, int length) {
  if (data != nullptr && length == 4) CalcTime(GetBe32(data));
}

void TATimeClient::CalcTime(uint32_t number) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    rawTime_ = number;
  }
  AcceptText(TATextTimeDecoder::Time(number), number);
}

void TATimeClient::CalcDayTime(const unsigned char* data, int length) {
  CalcDayTime(TextOf(data, length));
}

void TATimeClient::CalcDayTime(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    receivedText_ = text;
  }
  AcceptText(TATextTimeDecoder::Daytime(text, PresetTimeZone()));
}

void TATimeClient::CalcNist(const unsigned char* data, int length) {
  CalcNist(TextOf(data, length));
}

void TATimeClient::CalcNist(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    receivedText_ = text;
  }
  AcceptText(TATextTimeDecoder::Nist(text));
}

int TATimeClient::FindTimeZone(const std::string& abbreviation) {
  return TATextTimeDecoder::FindTimeZone(abbreviation);
}

void TATimeClient::CalcSntp(const unsigned char* data, int length) {
  DecodeSntp(data, length, worker_.Listening(), TASntpData::NowUtcUs(), 0);
}

void TATimeClient::DecodeSntp(const unsigned char* data, int length, bool listening,
                              int64_t arrivalUs, int64_t arrivalMonoMs) {
  if (auto got = ReadSntp(data, length, listening, arrivalUs, arrivalMonoMs))
    Accept(got->first, got->second, 0, arrivalMonoMs);
}

std::optional<std::pair<int64_t, int32_t>> TATimeClient::ReadSntp(const unsigned char* data,
                                                                  int length, bool listening,
                                                                  int64_t arrivalUs,
                                                                  int64_t arrivalMonoMs) {
  TASntpData& d = sntpData_;  // only this thread writes it while a query or a tick runs
  std::lock_guard<std::mutex> lock(mu_);
  refusal_ = trMalformed;
  if (data == nullptr) return std::nullopt;
  TATimeSample sample;
  sample.Packet = data;
  sample.Length = length;
  sample.Mode = listening ? smBroadcast : smServer;
  sample.RequestTransmit = d.RequestTransmit();
  sample.ArrivalUs = listening ? 0 : d.ArrivalOnRequestClockUs(arrivalUs, arrivalMonoMs);
  refusal_ = TATimeGate::Judge(sample, listening ? IsOwnBroadcast : TATimeGate::TOwnBroadcast());
  if (refusal_ == trMalformed) return std::nullopt;
  // Decoded also when refused: the log shows what came.
  d.DecodeAtUs(data, arrivalUs, listening ? 0 : arrivalMonoMs);
  if (refusal_ == trKissCode) kissCode_ = d.RefID();
  if (refusal_ != trNone) return std::nullopt;
  return std::make_pair(d.DateTimeMs(), Saturate32(d.LocalClockOffset()));
}
