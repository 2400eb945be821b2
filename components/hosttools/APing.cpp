/*
 * Sends ICMP echo requests to one host, one per timer tick, and reports each answer or timeout
 * through events; in trace route mode the time to live starts at 1 and rises by one with each
 * request. SetActive(true) checks the block size, resolves the host and builds the request; each
 * tick (DoTimer) then opens a socket, sends through SendEcho, waits in Receive and ReceiveOne,
 * passes the reply to HandlePingReply or HandleTraceReply and closes the socket. goOn_ carries one
 * tick's result to the next: a ping reply, a timeout or a trace hop short of the destination sets
 * it, and a tick that finds it clear stops the run. A raw ICMP socket is tried first, then a
 * datagram ICMP socket, whose answers are rebuilt in receive_ behind an IP header so both kinds
 * are read alike.
 */
#include "components/hosttools/APing.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <cerrno>
#include <cstring>

#include "platform/core/datetime.h"
#include "platform/core/dottedaddress.h"
#include "platform/core/paths.h"

namespace {

constexpr size_t kBufferSize = 1024;
constexpr int kIpHeader = 20;  // of the header put before a datagram socket's messages

// Bytes are stored in the machine's own order, the order in which Checksum reads its words, so a
// checksum stored this way sums correctly.
void PutLe16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}
void PutLe32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}
uint32_t GetLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// RFC 1071 over 16-bit words as they lie in memory.
uint16_t Checksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) {
    uint16_t w;
    std::memcpy(&w, data + i, 2);
    sum += w;
  }
  if (i < length) sum += data[i];
  // Folds the carries back in: 0x1FFFF gives 1 + 0xFFFF = 0x10000, the second fold adds that carry
  // to make 0x10001, and the low 16 bits 0x0001 are then complemented.
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum);
}

std::string Dotted(const uint8_t* b) {
  in_addr a;
  std::memcpy(&a, b, 4);
  return platform::DottedAddress(a);
}

// Reverse lookup of a dotted address; empty when the text is not a valid IPv4 address or has no
// name, since NI_NAMEREQD makes the lookup fail rather than return the number.
std::string NameOf(const std::string& dotted) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (inet_pton(AF_INET, dotted.c_str(), &a.sin_addr) != 1) return {};
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0)
    return {};
  return host;
}

}  // namespace

// Both buffers are allocated once at kBufferSize and reused by every run.
TAPing::TAPing(QObject* Owner)
    : QObject(Owner), request_(kBufferSize, 0), receive_(kBufferSize, 0), timer_(new QTimer(this)) {
  QObject::connect(timer_, &QTimer::timeout, this, [this] { DoTimer(); });
}

TAPing::~TAPing() {
  timer_->stop();
  CloseSocket();
}

void TAPing::SetActive(bool Value) {
  if (Value == active_) return;
  Activate(Value);
}

// Switching mode also resets Count to that mode's default, 30 hops or 4 pings, replacing any count
// set before.
void TAPing::SetTraceRoute(bool Value) {
  if (Value == traceRoute_) return;
  traceRoute_ = Value;
  Count = Value ? 30 : 4;
}

void TAPing::DoOpen() {
  if (OnOpen)
    OnOpen(this, Dotted(reinterpret_cast<const uint8_t*>(&destination_.sin_addr)),
           resolvedHostname_, Blocksize);
}

void TAPing::DoClose() {
  if (OnClose) OnClose(this);
}

// Negative codes carry their own text; any other code is a system error number whose text is
// looked up.
void TAPing::DoError(int ErrorCode, const std::string& Text) {
  if (!OnError) return;
  if (ErrorCode < 0)
    OnError(this, ErrorCode, Text);
  else
    OnError(this, ErrorCode, platform::systemErrorText(ErrorCode));
}

// Turning off stops the timer and raises OnClose without touching the socket.
void TAPing::Activate(bool Value) {
  if (!Value) {
    goOn_ = true;
    active_ = false;
    timer_->stop();
    DoClose();
    return;
  }
  goOn_ = true;
  // The request must fit its buffer and hold its header and send time.
  if (Blocksize < 12 || Blocksize > 1012) {
    DoError(-1, "Invalid block size: " + std::to_string(Blocksize) + " (12 to 1012 bytes)");
    return;
  }
  // A dotted address is used as given and named by reverse lookup; any other text is resolved by
  // getaddrinfo, taking the first IPv4 result and its canonical name when there is one.
  destination_ = sockaddr_in{};
  destination_.sin_family = AF_INET;
  const auto dotted = platform::ParseDottedAddress(host_);
  if (!dotted) {
    resolvedHostname_ = host_;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (host_.empty() || getaddrinfo(host_.c_str(), nullptr, &hints, &found) != 0 || !found) {
      CloseSocket();
      DoError(-1, "Unable to resolve hostname: " + host_);
      return;
    }
    destination_.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    if (found->ai_canonname) resolvedHostname_ = found->ai_canonname;
    freeaddrinfo(found);
  } else {
    destination_.sin_addr = *dotted;
    // The address's own name, or the address itself: never the name of an earlier run.
    std::string name = NameOf(Dotted(reinterpret_cast<const uint8_t*>(&*dotted)));
    resolvedHostname_ = name.empty() ? host_ : name;
  }
  // A trace always restarts at one hop; a plain ping never applies TimeToLive to its socket.
  if (traceRoute_) TimeToLive = 1;
  counter_ = 0;
  // Built once per run: type byte 8 at offset 0, the process id as identifier at 4 and the filler
  // from byte 12; SendEcho writes the checksum, sequence and send time for each request.
  std::fill(request_.begin(), request_.end(), 0);
  request_[0] = 8;
  PutLe16(&request_[4], static_cast<uint16_t>(getpid()));
  std::memset(&request_[12], 0x45, static_cast<size_t>(Blocksize - 12));
  // The first tick also waits Delay ms; a Delay of 0 or less makes the ticks follow without pause.
  timer_->setInterval(Delay > 0 ? Delay : 0);
  active_ = true;
  DoOpen();
  timer_->start();
}

bool TAPing::OpenSocket() {
  datagram_ = false;
  socket_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (socket_ >= 0) {
    // The same 16-bit cut of the process id that Activate wrote into the request, so replies can
    // be matched against it.
    ident_ = static_cast<uint16_t>(getpid());
    return true;
  }
  // The raw socket's errno is kept so that a failure of both sockets reports the first cause.
  const int rawError = errno;
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (socket_ < 0) {
    errno = rawError;
    return false;
  }
  datagram_ = true;
  const int on = 1;
  setsockopt(socket_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
  setsockopt(socket_, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
  // The kernel gives such a socket an identifier of its own and writes it into every
  // request: the one to look for in the answers.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Binding to port 0 lets the kernel choose; getsockname reads the chosen port back, and that
  // port is the identifier.
  bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local);
  socklen_t len = sizeof local;
  getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &len);
  std::memcpy(&ident_, &local.sin_port, 2);
  return true;
}

void TAPing::CloseSocket() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

// A clear goOn_ means the last tick asked for no more, after an error or when a trace reached its
// destination, so the run stops here.
void TAPing::DoTimer() {
  if (!goOn_) {
    SetActive(false);
    return;
  }
  goOn_ = false;
  if (!OpenSocket()) {
    DoError(errno, {});
    return;
  }
  // Timeout is in milliseconds: 1500 gives 1 s and 500000 µs.
  timeval tv{static_cast<time_t>(Timeout / 1000), static_cast<suseconds_t>(Timeout % 1000) * 1000};
  if (setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    const int e = errno;
    CloseSocket();
    DoError(e, {});
    return;
  }
  if (!traceRoute_) {
    SendEcho(counter_);
    ++counter_;
  } else {
    const int ttl = TimeToLive;
    if (setsockopt(socket_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
      const int e = errno;
      CloseSocket();
      DoError(e, {});
    } else {
      SendEcho(counter_);
      ++counter_;
      // Raised even after a timeout, so a silent hop is passed, not retried.
      ++TimeToLive;
    }
  }
  // Ends after Count requests when Count is positive; with 0 or less it goes on until stopped or
  // until a tick finds goOn_ clear.
  if ((Count > 0 && counter_ >= Count) || !active_) SetActive(false);
}

std::string TAPing::SourceText() const {
  return Dotted(reinterpret_cast<const uint8_t*>(&source_.sin_addr));
}

void TAPing::TimedOut() {
  if (traceRoute_) {
    if (OnTraceRoute) OnTraceRoute(this, SourceText(), {}, 0, peTimeout);
  } else if (OnPing) {
    OnPing(this, SourceText(), 0, 0, 0, peTimeout);
  }
}

bool TAPing::SendEcho(int Sequence) {
  // 12 bytes of header and send time plus Blocksize: a Blocksize of 1012 gives 1024, the whole
  // buffer.
  const size_t length = static_cast<size_t>(Blocksize) + 12;
  // The checksum field lies inside the summed range, so it must be zero while the sum is taken.
  PutLe16(&request_[2], 0);
  PutLe32(&request_[8], platform::tickCount());
  PutLe16(&request_[6], static_cast<uint16_t>(Sequence));
  PutLe16(&request_[2], Checksum(request_.data(), length));
  if (sendto(socket_, request_.data(), length, MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_) < 0) {
    const int e = errno;
    if (e == EAGAIN || e == ETIMEDOUT)
      DoError(-1, "Host timed out");
    else
      DoError(e, {});
    CloseSocket();
    return false;
  }
  source_ = sockaddr_in{};
  source_.sin_family = AF_INET;
  const uint32_t start = platform::tickCount();
  bool timedOut = false;
  const int n = Receive(start, timedOut);
  // A timeout is no failure: goOn_ is set so the next tick sends the next request.
  if (timedOut) {
    source_ = sockaddr_in{};
    source_.sin_family = AF_INET;
    TimedOut();
    CloseSocket();
    goOn_ = true;
    return true;
  }
  const int elapsed = static_cast<int>(platform::tickDiff(start, platform::tickCount()));
  // Unlike the poll timeout above, any failure here, EAGAIN included, leaves goOn_ clear, so the
  // run ends at the next tick.
  if (n < 0) {
    const int e = errno;
    if (e == EAGAIN || e == ETIMEDOUT) {
      TimedOut();
    } else {
      DoError(e, {});
    }
    CloseSocket();
    return false;
  }
  if (traceRoute_)
    HandleTraceReply(n, elapsed);
  else
    HandlePingReply(n, elapsed);
  return true;
}

int TAPing::Receive(uint32_t start, bool& timedOut) {
  for (;;) {
    const int n = ReceiveOne(start, timedOut);
    // Sent to this machine, our own request reaches the raw socket on its way in; it is no
    // answer, so the wait goes on.
    const uint8_t* b = receive_.data();
    // The IP header's length is its low nibble counted in 32-bit words: 0x45 gives 20.
    const int hl = (b[0] & 0x0F) * 4;
    if (n <= 0 || datagram_ || n < hl + 8 || b[hl] != 8) return n;
    uint16_t id;
    std::memcpy(&id, b + hl + 4, 2);
    // Bytes 16 to 19 of the IP header are the packet's destination; a request that carries our
    // identifier and is addressed to the target is taken as our own outgoing copy.
    if (id != ident_ || std::memcmp(b + 16, &destination_.sin_addr, 4) != 0) return n;
  }
}

// Polls in 5 ms steps so that a cleared active_ is noticed while waiting; Timeout counts from the
// send time, so each further call from Receive has less time left.
int TAPing::ReceiveOne(uint32_t start, bool& timedOut) {
  short events = 0;
  while (active_) {
    pollfd p{socket_, POLLIN, 0};
    if (poll(&p, 1, 5) > 0 && (p.revents & (POLLIN | POLLERR))) {
      events = p.revents;
      break;
    }
    if (platform::tickDiff(start, platform::tickCount()) > Timeout) {
      timedOut = true;
      return 0;
    }
  }
  uint8_t* buf = receive_.data();
  std::memset(buf, 0, kBufferSize);
  sockaddr_in from{};
  alignas(cmsghdr) char control[512];
  msghdr msg{};
  iovec io{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  if (!datagram_) {
    io = {buf, kBufferSize};
    // With MSG_TRUNC a message longer than the buffer shows as truncated; it is then refused with
    // EMSGSIZE rather than read in part.
    ssize_t n = recvmsg(socket_, &msg, MSG_TRUNC);
    if (n < 0) return -1;
    if (msg.msg_flags & MSG_TRUNC) {
      errno = EMSGSIZE;
      return -1;
    }
    source_ = from;
    return static_cast<int>(n);
  }

  // The datagram socket hands over the ICMP message alone, and ICMP errors about our
  // request through its error queue: both get the IP header a raw socket would show.
  io = {buf + kIpHeader, kBufferSize - kIpHeader};
  ssize_t n = -1;
  if (events & POLLERR) {
    n = recvmsg(socket_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n >= 0) {
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err ee;
        std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
        if (ee.ee_origin != SO_EE_ORIGIN_ICMP) continue;
        sockaddr_in offender;
        std::memcpy(&offender, SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(c))),
                    sizeof offender);
        // The error message: type, code, checksum, unused, then our request's start.
        const size_t echoed = std::min<size_t>(static_cast<size_t>(n), 8);
        // Builds bytes 0–19 as an IP header, 20–27 as the error's ICMP header, 28–47 as an empty
        // inner IP header and, from byte 48, up to 8 bytes of our request; with 8 bytes echoed the
        // length is 56.
        std::memmove(buf + kIpHeader + 8 + kIpHeader, buf + kIpHeader, echoed);
        std::memset(buf + kIpHeader, 0, 8 + kIpHeader);
        buf[kIpHeader] = ee.ee_type;
        buf[kIpHeader + 1] = ee.ee_code;
        buf[0] = 0x45;
        std::memcpy(buf + 12, &offender.sin_addr, 4);
        source_ = offender;
        return kIpHeader + 8 + kIpHeader + static_cast<int>(echoed);
      }
    }
    // An error-queue read that holds no ICMP error gives EAGAIN, which SendEcho reports as a
    // timeout.
    errno = EAGAIN;
    return -1;
  }
  n = recvmsg(socket_, &msg, MSG_TRUNC);
  if (n < 0) return -1;
  if (msg.msg_flags & MSG_TRUNC) {
    errno = EMSGSIZE;
    return -1;
  }
  int ttl = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
      std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
  // Fills only the fields read later: a header length of 20, the TTL from the IP_TTL message that
  // IP_RECVTTL asks for, and the sender at byte 12.
  buf[0] = 0x45;
  buf[8] = static_cast<uint8_t>(ttl);
  std::memcpy(buf + 12, &from.sin_addr, 4);
  source_ = from;
  return kIpHeader + static_cast<int>(n);
}

// Reports only while active and with OnPing set; the socket is closed in every case.
void TAPing::HandlePingReply(int Length, int Elapsed) {
  if (OnPing && active_) {
    goOn_ = true;
    const uint8_t* b = receive_.data();
    const int hl = (b[0] & 0x0F) * 4;
    // Byte 8 of the IP header is the reply's time to live.
    const int ttl = Length > 8 ? b[8] : 0;
    const std::string address = SourceText();
    TAPingError status;
    int ms = Elapsed;
    // Anything shorter than the IP header plus 8 bytes of ICMP is reported as peTooShort.
    if (Length < hl + 8) {
      status = peTooShort;
    } else {
      const uint8_t* icmp = b + hl;
      uint16_t id;
      std::memcpy(&id, icmp + 4, 2);
      switch (icmp[0]) {
        case 0:
          // An identifier other than ours marks a reply to a request this object did not send; a
          // reply of at least hl + 12 bytes (32 with a 20-byte header) holds the send time, and ms
          // is then measured from it.
          status = id == ident_ ? peNoError : peForeignReply;
          // An echo reply carries our send time back.
          if (Length >= hl + 12)
            ms = static_cast<int>(platform::tickDiff(GetLe32(icmp + 8), platform::tickCount()));
          break;
        case 11:
          status = peNoError;
          break;
        case 3:
          status = peUnreachable;
          break;
        default:
          status = peOtherType;
      }
    }
    OnPing(this, address, Length, ms, ttl, status);
  }
  CloseSocket();
}

// Besides reporting the hop, this sets goOn_, which decides whether the trace goes on.
void TAPing::HandleTraceReply(int Length, int Elapsed) {
  if (OnTraceRoute && active_) {
    const uint8_t* b = receive_.data();
    const int hl = (b[0] & 0x0F) * 4;
    const std::string address = Length >= 16 ? Dotted(b + 12) : SourceText();
    // The sender is read from bytes 12 to 15 of the IP header whenever the reply is long enough to
    // hold them.
    uint32_t from = 0;
    if (Length >= 16) std::memcpy(&from, b + 12, 4);
    // The trace ends once the destination itself has answered, whatever it answered.
    goOn_ = from != destination_.sin_addr.s_addr;
    TAPingError status = peNoError;
    std::string name;
    if (Length < hl + 8) {
      status = peTooShort;
    } else {
      const uint8_t* icmp = b + hl;
      uint16_t id;
      std::memcpy(&id, icmp + 4, 2);
      // A name is looked up only for a hop counted as no error, and only when ResolveHostname is
      // set.
      if (icmp[0] == 0 && id != ident_)
        status = peForeignReply;
      else if (icmp[0] == 3)
        status = peUnreachable;
      else if (icmp[0] != 0 && icmp[0] != 11)
        status = peOtherType;
      else if (ResolveHostname)
        name = NameOf(address);
    }
    OnTraceRoute(this, address, name, Elapsed, status);
  }
  CloseSocket();
}
