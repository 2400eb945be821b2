#include "service/servers/KelvaneUdpServer.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "components/socket/ASocket.h"
#include "components/time/ATimeClient.h"
#include "platform/core/dottedaddress.h"
#include "platform/core/portnumber.h"

namespace {

// Beyond the system's usual limit where the service may (as root). Memory is taken only while
// datagrams wait.
constexpr int kReceiveBuffer = TKelvaneUdpServer::ReceiveBufferBytes;
constexpr int kMaxWorkers = 4;
// A worker whose whole batch had waited longer than this is behind: the other workers help
// it until it has caught up.
constexpr int64_t kBehindNs = 5'000'000;

// Sends each flow (sender address and port) to one of the first `count` sockets of the port's
// group, and the flows over all of them. A client that keeps many requests out is served by
// one worker, in its batches, without waking the others for every datagram; a socket that
// someone else adds to the group later (same user, SO_REUSEPORT) is never chosen, as it would
// be by the kernel's own choice.
//
// The flow's number is the hash the kernel keeps with the datagram: the network card's, or on
// loopback the sending socket's when it is connected. Without one (0: loopback from a socket
// that is not connected) it is the sender's address and port, read from the headers. Either
// is mixed (Fibonacci hashing) before it is reduced to a socket, so that the low bits of
// neighbouring addresses and ports do not pick neighbouring sockets in step.
bool KeepFlowsTogether(int fd, int count) {
  constexpr uint32_t kIpSource = 12;  // in the IPv4 header
  sock_filter code[] = {
      /* 0 */ {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_RXHASH)},
      /* 1 */ {BPF_JMP | BPF_JEQ | BPF_K, 0, 6, 0},  // the kernel has one: on to 8
      // X = the IPv4 header's length; the UDP source port follows it.
      /* 2 */ {BPF_LDX | BPF_B | BPF_MSH, 0, 0, static_cast<uint32_t>(SKF_NET_OFF)},
      /* 3 */ {BPF_LD | BPF_H | BPF_IND, 0, 0, static_cast<uint32_t>(SKF_NET_OFF)},
      /* 4 */ {BPF_ST, 0, 0, 0},
      /* 5 */ {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<uint32_t>(SKF_NET_OFF) + kIpSource},
      /* 6 */ {BPF_LDX | BPF_W | BPF_MEM, 0, 0, 0},
      /* 7 */ {BPF_ALU | BPF_XOR | BPF_X, 0, 0, 0},
      /* 8 */ {BPF_ALU | BPF_MUL | BPF_K, 0, 0, 0x9E3779B1u},
      /* 9 */ {BPF_ALU | BPF_RSH | BPF_K, 0, 0, 16},
      /* 10 */ {BPF_ALU | BPF_MOD | BPF_K, 0, 0, static_cast<uint32_t>(count)},
      /* 11 */ {BPF_RET | BPF_A, 0, 0, 0},
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
  return setsockopt(fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &prog, sizeof prog) == 0;
}

// The kernel's stamp of the arrival (0 when it gave none), the local address the datagram came
// to, and whether it was sent to a broadcast or multicast address rather than to one of ours:
// for those the kernel names a local address of its own choosing beside the one in the header.
int64_t ArrivalOf(msghdr& h, in_addr& local, bool& toGroup) {
  int64_t arrival = 0;
  toGroup = false;
  local.s_addr = htonl(INADDR_ANY);
  for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts;
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      arrival = static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      local = info.ipi_spec_dst;
      toGroup = IN_MULTICAST(ntohl(info.ipi_addr.s_addr)) ||
                info.ipi_addr.s_addr == htonl(INADDR_BROADCAST) ||
                info.ipi_addr.s_addr != info.ipi_spec_dst.s_addr;
    }
  }
  return arrival;
}

}  // namespace

TKelvaneUdpServer::~TKelvaneUdpServer() {
  Close();
}

int TKelvaneUdpServer::DefaultWorkers() {
  cpu_set_t set;
  int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp(cores / 2, 1, kMaxWorkers);
}

int TKelvaneUdpServer::RunningWorkers() const {
  return active_.load() ? static_cast<int>(threads_.size()) : 0;
}

void TKelvaneUdpServer::SetActive(bool Value) {
  if (Value == active_.load()) return;
  if (Value)
    Open();
  else
    Close();
}

void TKelvaneUdpServer::Fail(int code) {
  lastError_ = code;
  for (int fd : sockets_) ::close(fd);
  sockets_.clear();
  // The port could not be had: say which, as an operator would look it up.
  if (OnError && code != 0)
    OnError(this, code,
            (useIp_.empty() ? std::string("0.0.0.0") : useIp_) + ":" + std::to_string(port_) +
                ": " + SocketErrorText(code));
}

void TKelvaneUdpServer::Open() {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (!platform::IsPortNumber(port_)) return Fail(EINVAL);
  local.sin_port = htons(static_cast<uint16_t>(port_));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!useIp_.empty() && !listenOnly_) {
    const auto chosen = platform::ParseDottedAddress(useIp_);
    if (!chosen) return Fail(EADDRNOTAVAIL);  // no address of this machine has that form
    local.sin_addr = *chosen;
  }

  const int wanted = listenOnly_ ? 0 : workers_ > 0 ? workers_ : DefaultWorkers();
  // Bound to one address, the port hears broadcasts through a socket on all addresses of its
  // own, which shares the port with ours only through SO_REUSEPORT.
  const bool apart = listen_ && (listenOnly_ || local.sin_addr.s_addr != htonl(INADDR_ANY));
  const bool share = wanted > 1 || (apart && wanted > 0);
  if (share) {
    // Sockets with SO_REUSEPORT of the same user share a port without a word: a port held
    // by another program (chronyd) must refuse us as it would refuse one plain socket.
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return Fail(errno);
    int err = bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 ? 0 : errno;
    ::close(probe);
    if (err) return Fail(err);
  }
  // Room for the listener too: one opened later joins while the workers read the vector.
  sockets_.reserve(static_cast<size_t>(wanted) + 1);
  for (int i = 0; i < wanted; ++i) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      if (i == 0) return Fail(errno);
      break;
    }
    const int on = 1, buffer = kReceiveBuffer;
    if (share) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // Replies of 48 bytes never need fragments: with "don't fragment" the kernel skips making
    // an identification for each datagram.
    const int dontFragment = IP_PMTUDISC_DO;
    setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &dontFragment, sizeof dontFragment);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      int err = errno;
      ::close(fd);
      // The first socket decides; a later one that cannot join leaves fewer workers.
      if (i == 0) return Fail(err);
      break;
    }
    sockets_.push_back(fd);
  }
  // Without the filter (an old kernel) the kernel picks by sender, which works all the same.
  if (sockets_.size() > 1) KeepFlowsTogether(sockets_[0], static_cast<int>(sockets_.size()));
  serving_ = sockets_.size();
  const std::string problem = listen_ ? OpenListener(apart) : std::string();
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  behind_ = 0;
  lastError_ = 0;
  stopping_ = false;
  active_ = true;
  try {
    for (size_t i = 0; i < sockets_.size(); ++i)
      threads_.emplace_back([this, i] { Run(static_cast<int>(i)); });
  } catch (const std::system_error& e) {
    // The system has no thread to give: a socket without its worker would only hold the
    // datagrams the port sends it. Closed whole, the server is opened again later.
    Close();
    return Fail(e.code().value() ? e.code().value() : EAGAIN);
  }
  if (OnListen && !listenOnly_) OnListen(this);
  if (!problem.empty() && OnListenProblem) OnListenProblem(this, problem);
}

std::string TKelvaneUdpServer::OpenListener(bool Apart) {
  listenerMissing_ = false;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(static_cast<uint16_t>(port_));
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // A socket on all addresses is a reuseport group of its own: the filter of the workers
  // never chooses it, and it never gets a request sent to the server's address.
  int fd = sockets_[0];
  if (Apart) {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd >= 0) {
      setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
      setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
      const int err = errno;
      if (fd >= 0) ::close(fd);
      // Tried again (RetryListener) until the other program lets go of the port.
      listenerMissing_ = true;
      return "Broadcasts cannot be heard: 0.0.0.0:" + std::to_string(port_) + ": " +
             SocketErrorText(err);
    }
    sockets_.push_back(fd);
  }
  // Every socket on all addresses of the port hears the group once one of them joined.
  ip_mreq group{};
  inet_pton(AF_INET, TATimeClient::MulticastGroup, &group.imr_multiaddr);
  group.imr_interface.s_addr = htonl(INADDR_ANY);
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
    return TATimeClient::GroupJoinFailureText(errno);
  }
  return "";
}

bool TKelvaneUdpServer::RetryListener() {
  if (!active_ || !listenerMissing_) return !listenerMissing_;
  const size_t before = sockets_.size();
  OpenListener(true);
  if (listenerMissing_) return false;
  try {
    const int self = static_cast<int>(sockets_.size()) - 1;
    threads_.emplace_back([this, self] { Run(self); });
  } catch (const std::system_error&) {
    // No thread to read it: let go of the port and try again later.
    ::close(sockets_.back());
    sockets_.resize(before);
    listenerMissing_ = true;
    return false;
  }
  return true;
}

void TKelvaneUdpServer::Close() {
  stopping_ = true;
  // A shut-down socket ends the wait of its worker (the descriptor stays valid until the
  // worker is joined); should that ever not wake it, the worker looks at the stop request at
  // least once a second all the same.
  for (int fd : sockets_) shutdown(fd, SHUT_RDWR);
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  for (int fd : sockets_) ::close(fd);
  sockets_.clear();
  serving_ = 0;
  listenerMissing_ = false;
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
  active_ = false;
}

namespace {

// Failures of a receive that leave the socket as good as it was: nothing waits, a signal, or
// an error reported back by the network for an earlier reply.
bool Transient(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNREFUSED ||
         err == EHOSTUNREACH || err == ENETUNREACH;
}

}  // namespace

// A worker's room for one batch: about 17 KB, all of it on the worker's stack.
struct TKelvaneUdpServer::Receiver {
  static constexpr int N = TKelvaneUdpBatch::Size;
  static constexpr size_t kControl = CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(in_pktinfo));
  alignas(8) unsigned char data[N][TKelvaneUdpBatch::Slot];
  alignas(cmsghdr) unsigned char control[N][kControl];
  mmsghdr msgs[N];
  iovec iov[N];
  TKelvaneUdpBatch batch;

  // Whether the batch just taken shows a backlog: a whole one, its last datagram long in the
  // socket. (A step of the machine's clock makes one batch look older or newer than it was.)
  bool Late() const {
    const int64_t arrived = batch.Count == N ? batch.Items[N - 1].ArrivalNs : 0;
    if (!arrived) return false;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec - arrived > kBehindNs;
  }
};

int TKelvaneUdpServer::Take(Receiver& r, int fd, bool listener) const {
  constexpr int N = Receiver::N;
  for (int i = 0; i < N; ++i) {
    r.iov[i] = {r.data[i], sizeof r.data[i]};
    msghdr& h = r.msgs[i].msg_hdr;
    h = {};
    h.msg_name = &r.batch.Items[i].Sender;
    h.msg_namelen = sizeof(sockaddr_in);
    h.msg_iov = &r.iov[i];
    h.msg_iovlen = 1;
    h.msg_control = r.control[i];
    h.msg_controllen = Receiver::kControl;
    r.msgs[i].msg_len = 0;
  }
  const int n = recvmmsg(fd, r.msgs, N, MSG_DONTWAIT, nullptr);
  r.batch.Count = std::max(n, 0);
  r.batch.ListenOnly = listener;
  const bool first = fd == sockets_[0];
  for (int i = 0; i < n; ++i) {
    TKelvaneUdpBatch::Item& item = r.batch.Items[i];
    item.Data = r.data[i];
    item.Length = static_cast<int>(r.msgs[i].msg_len);
    bool toGroup = false;
    item.ArrivalNs = ArrivalOf(r.msgs[i].msg_hdr, item.Local, toGroup);
    item.Copy = toGroup && !first;
    item.Answer = false;
    item.ReplyLength = 0;
  }
  return n;
}

void TKelvaneUdpServer::Serve(int fd, TKelvaneUdpBatch& batch, bool listener) {
  if (OnBatch) OnBatch(this, batch);
  if (listener) return;
  Send(fd, batch);
  if (OnSent) OnSent(this, batch);
}

void TKelvaneUdpServer::NoteBacklog(uint64_t mine, bool behind) {
  if (behind && !(behind_.load(std::memory_order_relaxed) & mine)) {
    behind_.fetch_or(mine);
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
      // Full (it never is: the waiting workers read it) or closed: they look anyway.
    }
  } else if (!behind && (behind_.load(std::memory_order_relaxed) & mine)) {
    behind_.fetch_and(~mine);
  }
}

bool TKelvaneUdpServer::HelpOthers(Receiver& r, uint64_t mine, int& helped) {
  const uint64_t others = behind_.load(std::memory_order_relaxed) & ~mine;
  if (!others) return false;
  const int workers = static_cast<int>(serving_);
  do helped = (helped + 1) % workers;
  while (helped >= 64 || !(others & (uint64_t{1} << helped)));
  const int fd = sockets_[helped];
  const uint64_t theirs = uint64_t{1} << helped;
  if (Take(r, fd, false) > 0) {
    if (!r.Late()) behind_.fetch_and(~theirs);
    Serve(fd, r.batch, false);
  } else {
    behind_.fetch_and(~theirs);  // nothing waits there any more
  }
  return true;
}

void TKelvaneUdpServer::WaitForWork(int own) {
  pollfd wait[2] = {{own, POLLIN, 0}, {wake_, POLLIN, 0}};
  if (poll(wait, 2, 1000) > 0 && (wait[1].revents & POLLIN)) {
    uint64_t calls;
    if (read(wake_, &calls, sizeof calls) < 0) {
      // Another worker read it first.
    }
  }
}

// A worker takes what waits at its own socket, a batch at a time, and waits (for a datagram or
// a call for help) only when the socket is empty. When a whole batch it took had waited
// longer than kBehindNs, it is behind (one busy client, a processor it did not get): it says
// so, and the other workers take batches from its socket too, one between two of their own,
// until a batch shows it caught up. A client is thus served by one worker as long as that
// worker keeps up, and by all of them when it does not.
void TKelvaneUdpServer::Run(int self) {
  const int own = sockets_[self];
  // The socket that only listens neither answers nor helps, nor is it ever behind.
  const bool listener = self >= static_cast<int>(serving_);
  const uint64_t mine = self < 64 ? uint64_t{1} << self : 0;
  Receiver r;
  int helped = self;
  for (;;) {
    if (stopping_) return;
    const int n = Take(r, own, listener);
    if (n > 0) {
      if (!listener) NoteBacklog(mine, r.Late());
      Serve(own, r.batch, listener);
    } else if (n < 0 && !Transient(errno)) {
      // The socket itself is broken: say so once and leave the others to carry on.
      const int code = errno;
      lastError_ = code;
      if (OnError) OnError(this, code, SocketErrorText(code));
      return;
    }
    // One batch for a worker that is behind, the next one's turn after that.
    if (!listener && HelpOthers(r, mine, helped)) continue;
    if (n == Receiver::N) continue;  // more may wait
    WaitForWork(own);
  }
}

void TKelvaneUdpServer::Send(int fd, TKelvaneUdpBatch& batch) {
  constexpr size_t kControl = CMSG_SPACE(sizeof(in_pktinfo));
  mmsghdr out[TKelvaneUdpBatch::Size];
  iovec iov[TKelvaneUdpBatch::Size];
  alignas(cmsghdr) unsigned char control[TKelvaneUdpBatch::Size][kControl];
  int k = 0;
  for (int i = 0; i < batch.Count; ++i) {
    TKelvaneUdpBatch::Item& item = batch.Items[i];
    if (!item.Answer) continue;
    iov[k] = {item.Reply,
              static_cast<size_t>(std::clamp(item.ReplyLength, 0, TKelvaneUdpBatch::ReplyRoom))};
    out[k].msg_hdr = {};
    out[k].msg_hdr.msg_name = &item.Sender;
    out[k].msg_hdr.msg_namelen = sizeof item.Sender;
    out[k].msg_hdr.msg_iov = &iov[k];
    out[k].msg_hdr.msg_iovlen = 1;
    // From the address the request came to, whatever the route back would choose: on a
    // socket bound to all addresses the kernel would pick the route's own, and a client that
    // asked another address of this machine drops an answer from the first.
    if (item.Local.s_addr != htonl(INADDR_ANY)) {
      std::memset(control[k], 0, kControl);
      out[k].msg_hdr.msg_control = control[k];
      out[k].msg_hdr.msg_controllen = kControl;
      cmsghdr* c = CMSG_FIRSTHDR(&out[k].msg_hdr);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo info{};
      info.ipi_spec_dst = item.Local;  // the interface is the route's
      std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    out[k].msg_len = 0;
    ++k;
  }
  int done = 0, waits = 0;
  while (done < k) {
    int r = sendmmsg(fd, out + done, static_cast<unsigned>(k - done), MSG_NOSIGNAL);
    if (r > 0) {
      done += r;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits++ < 10) {
      // The send buffer is full for a moment: wait for room rather than drop the replies.
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 1);
      continue;
    }
    // This one cannot go (a sender the route refuses); the others still can.
    ++done;
  }
}
