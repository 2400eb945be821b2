// The misbehaving peers: one thread each, a poll over the listening socket and the
// connections, each connection served a step at a time.
#include "tests/harness/misbehaving_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kvtest {

namespace {

using Clock = std::chrono::steady_clock;

// A socket bound to address and *port (0: one the system chooses, then put in *port).
int Bound(bool datagram, const std::string& address, int* port) {
  // Non-blocking from the start, so accept4, recv and send in the loops return at once instead of
  // holding up the one thread that serves every connection.
  const int fd =
      socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(*port));
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  const int on = 1;
  // SO_REUSEADDR lets a fixed Port be bound again while connections from an earlier use of it are
  // still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fd;
  socklen_t len = sizeof a;
  // With *port 0 the system picked the port, and getsockname reads it back so Port() can tell the
  // client where to go.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Takes whatever the client sent; false once it has closed or the connection broke.
bool Drain(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) continue;
    // Reads until recv has nothing more. True when the socket is only empty for now (EAGAIN) or
    // was interrupted; false on 0, meaning the client closed, or on any other error.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
}

// Sends only what the socket takes now and adds it to *sent. A full buffer (EAGAIN) keeps the
// connection alive; MSG_NOSIGNAL turns a closed peer into an error rather than a SIGPIPE.
bool SendSome(int fd, const char* data, size_t size, size_t* sent) {
  const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0) *sent += static_cast<size_t>(n);
  return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace

const char* MisbehaviourName(Misbehaviour m) {
  switch (m) {
    case Misbehaviour::Silent:
      return "silent";
    case Misbehaviour::Trickle:
      return "trickle";
    case Misbehaviour::CloseMidAnswer:
      return "close mid-answer";
    case Misbehaviour::Flood:
      return "flood";
    case Misbehaviour::Refuse:
      return "refuse";
  }
  return "?";
}

MisbehavingPeer::MisbehavingPeer(const Options& options) : options_(options) {
  // An empty Answer would give Trickle nothing to send and make Flood's c.sent % answer.size() a
  // division by zero, so it becomes a single space.
  if (options_.Answer.empty()) options_.Answer.push_back(' ');
  port_ = options_.Port;
  fd_ = Bound(options_.Datagram, options_.Address, &port_);
  if (options_.How == Misbehaviour::Refuse) {
    // The port was free a moment ago and is again: nothing answers there but the system.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return;
  }
  if (!options_.Datagram) listen(fd_, 64);
  // The thread captures this; the destructor joins it through Stop before closing fd_.
  thread_ = std::thread([this] { options_.Datagram ? RunDatagram() : RunStream(); });
}

MisbehavingPeer::~MisbehavingPeer() {
  Stop();
  if (fd_ >= 0) close(fd_);
}

void MisbehavingPeer::Stop() {
  // The loops check stop_ once per poll round, and a round waits at most 10 ms, so the join is
  // short.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool MisbehavingPeer::Serve(Client& c) {
  const std::string& answer = options_.Answer;
  switch (options_.How) {
    case Misbehaviour::Trickle:
      // At most one byte per call, once c.next has come. c.next then moves a Period on from its
      // own value, not from now, so a late round catches up. With a Period of 200 ms and an 8-byte
      // Answer, the last byte goes about 1.4 s after accept.
      if (c.sent < answer.size() && Clock::now() >= c.next) {
        if (!SendSome(c.fd, answer.data() + c.sent, 1, &c.sent)) return false;
        c.next += options_.Period;
      }
      break;
    case Misbehaviour::CloseMidAnswer:
      // The client may speak first: the half goes once it has had a moment to, and the close
      // is a clean one (what it sent was read), so the client meets the end, not a reset.
      if (c.sent == 0 && Clock::now() >= c.next) {
        // Half rounded down, but at least one byte: an Answer of 8 sends 4, an Answer of 1 sends
        // 1. A non-zero c.sent keeps this from running again.
        const size_t half = std::max<size_t>(answer.size() / 2, 1);
        if (!SendSome(c.fd, answer.data(), half, &c.sent)) return false;
        // SHUT_WR sends the end but leaves reading open, so Drain keeps taking what the client
        // sends.
        shutdown(c.fd, SHUT_WR);
      }
      break;
    case Misbehaviour::Flood: {
      // A 64 KiB run of back-to-back copies of Answer, kept per thread and rebuilt only when it
      // does not begin with this peer's Answer.
      static thread_local std::string block;
      if (block.size() < 65536 || block.compare(0, answer.size(), answer) != 0) {
        block.clear();
        while (block.size() < 65536) block += answer;
      }
      // c.sent counts every flooded byte, so its remainder is where the current copy stopped. With
      // an 8-byte Answer and 20 bytes sent, the next send starts at offset 4 and the stream stays
      // whole copies.
      const size_t offset = c.sent % answer.size();
      if (!SendSome(c.fd, block.data() + offset, block.size() - offset, &c.sent)) return false;
      break;
    }
    default:
      break;
  }
  // Every mode, Silent included, reads and drops what the client sends, and ends the connection
  // once the client closes.
  return Drain(c.fd);
}

void MisbehavingPeer::RunStream() {
  std::vector<Client> clients;
  while (!stop_) {
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    for (const Client& c : clients)
      fds.push_back({c.fd, short(POLLIN | (options_.How == Misbehaviour::Flood ? POLLOUT : 0)), 0});
    // At most 10 ms, because Trickle and CloseMidAnswer act on time rather than on socket events.
    poll(fds.data(), fds.size(), 10);
    // Takes every pending connection until the non-blocking accept4 fails with EAGAIN.
    for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
      ++contacts_;
      // Being 100 ms ahead gives the client that long to speak before CloseMidAnswer sends.
      // Trickle resets it so its first byte goes at once.
      clients.push_back({c, 0, Clock::now() + std::chrono::milliseconds(100)});
      if (options_.How == Misbehaviour::Trickle) clients.back().next = Clock::now();
    }
    for (auto it = clients.begin(); it != clients.end();) {
      if (Serve(*it)) {
        ++it;
        continue;
      }
      close(it->fd);
      // erase returns the next element, so the loop goes on without skipping one.
      it = clients.erase(it);
    }
  }
  for (const Client& c : clients) close(c.fd);
}

void MisbehavingPeer::RunDatagram() {
  struct Sender {
    sockaddr_in address;
    Clock::time_point next;
    size_t sent = 0;
  };
  std::vector<Sender> senders;
  const std::string& answer = options_.Answer;
  const auto to = [this](const sockaddr_in& a, const char* data, size_t size) {
    (void)!sendto(fd_, data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  };
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // For Flood, once a sender is known, the 1 ms wait sends bursts almost back to back.
    poll(&p, 1, options_.How == Misbehaviour::Flood && !senders.empty() ? 1 : 10);
    char buffer[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    while (recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                    &len) >= 0) {
      ++contacts_;
      // This answers every datagram, not once per sender.
      if (options_.How == Misbehaviour::CloseMidAnswer)
        to(from, answer.data(), std::max<size_t>(answer.size() / 2, 1));
      // A sender is an address and port pair. A repeat datagram counts in contacts_ but is not
      // added again, so Trickle's pace and Flood's bursts are per sender.
      const bool known = std::any_of(senders.begin(), senders.end(), [&](const Sender& s) {
        return s.address.sin_port == from.sin_port &&
               s.address.sin_addr.s_addr == from.sin_addr.s_addr;
      });
      if (!known) senders.push_back({from, Clock::now()});
      // recvfrom overwrites len, so it is reset before the next read.
      len = sizeof from;
    }
    for (Sender& s : senders) {
      if (options_.How == Misbehaviour::Trickle && Clock::now() >= s.next) {
        // Cycles through Answer for ever: with an 8-byte Answer, the ninth datagram carries its
        // first byte again.
        to(s.address, answer.data() + s.sent++ % answer.size(), 1);
        s.next += options_.Period;
      } else if (options_.How == Misbehaviour::Flood) {
        // Sends 64 whole copies per sender per round; a copy that does not fit the socket buffer
        // is dropped, because the result is ignored.
        for (int i = 0; i < 64; ++i) to(s.address, answer.data(), answer.size());
      }
    }
  }
}

}  // namespace kvtest
