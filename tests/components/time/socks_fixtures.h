#pragma once
// A scripted SOCKS5 proxy for the time client's tests: it answers the greeting, the login
// and the command as a table says, records every byte it was sent, and then plays the time
// server itself (a TCP answer after CONNECT, a relayed UDP answer after UDP ASSOCIATE).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace socksfix {

using Bytes = std::vector<unsigned char>;

inline int BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

inline int Listener(int type, const char* ip, int port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (type == SOCK_STREAM && listen(fd, 8) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads exactly n bytes within a second; false when they do not come.
inline bool ReadExactly(int fd, unsigned char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return false;
    ssize_t r = recv(fd, buf + done, n - done, 0);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

struct Script {
  int method = 0x00;               // the method chosen; -1: close after the greeting
  int loginStatus = 0x00;          // answer to the login
  int replyCode = 0x00;            // answer to the command; -1: close after the first 4 bytes
  Bytes bound{0x01, 10, 1, 2, 3};  // address type and bound address of the reply
  int boundPort = 4321;            // for UDP ASSOCIATE: 0 = the relay's own port
  Bytes tcpAnswer;                 // what the "time server" sends after CONNECT
  int holdAfterAnswerMs = 0;       // how long it keeps the connection open after that
  // The relayed answer to a datagram: header type and address, then the payload. Empty: the
  // header names the server the datagram was sent to, as a relay names the sender.
  Bytes relayHeader;
  std::function<Bytes(const Bytes& payload)> udpAnswer;
  // Datagrams the relay sends first, 1 ms apart and 1 ms before the answer, as they are (a
  // relay header is theirs to carry or lack); `header` is the one the answer carries.
  std::function<std::vector<Bytes>(const Bytes& header, const Bytes& payload)> udpStrays;
  // Called right after the relayed answer went.
  std::function<void()> udpSent;
};

// What one connection sent.
struct Seen {
  Bytes greeting, login, request, datagram;
  int datagramSourcePort = 0;
};

class FakeProxy {
 public:
  explicit FakeProxy(Script script, const char* ip = "127.0.0.1") : script_(std::move(script)) {
    fd_ = Listener(SOCK_STREAM, ip, 0);
    udp_ = Listener(SOCK_DGRAM, ip, 0);
    port_ = BoundPort(fd_);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeProxy() {
    stop_ = true;
    thread_.join();
    close(fd_);
    close(udp_);
  }
  int port() const { return port_; }
  int relayPort() const { return BoundPort(udp_); }
  Seen seen() {
    std::lock_guard<std::mutex> g(m_);
    return seen_;
  }
  int connections() const { return connections_.load(); }

 private:
  void Record(Bytes Seen::*field, const unsigned char* p, size_t n) {
    std::lock_guard<std::mutex> g(m_);
    (seen_.*field).insert((seen_.*field).end(), p, p + n);
  }
  void Send(int c, const Bytes& b) { send(c, b.data(), b.size(), MSG_NOSIGNAL); }

  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      Serve(c);
      close(c);
    }
  }

  void Serve(int c) {
    unsigned char buf[600];
    if (!ReadExactly(c, buf, 3)) return;
    Record(&Seen::greeting, buf, 3);
    if (script_.method < 0) return;
    Send(c, {0x05, static_cast<unsigned char>(script_.method)});
    if (script_.method == 0x02) {
      if (!ReadExactly(c, buf, 2)) return;
      size_t ulen = buf[1];
      if (!ReadExactly(c, buf + 2, ulen + 1)) return;
      size_t plen = buf[2 + ulen];
      if (plen && !ReadExactly(c, buf + 3 + ulen, plen)) return;
      Record(&Seen::login, buf, 3 + ulen + plen);
      Send(c, {0x01, static_cast<unsigned char>(script_.loginStatus)});
      if (script_.loginStatus != 0) return;
    } else if (script_.method != 0x00) {
      return;
    }
    if (!ReadExactly(c, buf, 4)) return;
    size_t addr = buf[3] == 0x01 ? 4 : buf[3] == 0x04 ? 16 : 0;
    size_t got = 4;
    if (buf[3] == 0x03) {
      if (!ReadExactly(c, buf + 4, 1)) return;
      addr = buf[4];
      got = 5;
    }
    if (!ReadExactly(c, buf + got, addr + 2)) return;
    Record(&Seen::request, buf, got + addr + 2);
    const bool udp = buf[1] == 0x03;
    if (script_.replyCode < 0) {
      Send(c, {0x05, 0x00, 0x00, 0x01});
      return;
    }
    Bytes reply{0x05, static_cast<unsigned char>(script_.replyCode), 0x00};
    reply.insert(reply.end(), script_.bound.begin(), script_.bound.end());
    int port = udp && script_.boundPort == 0 ? relayPort() : script_.boundPort;
    reply.push_back(static_cast<unsigned char>(port >> 8));
    reply.push_back(static_cast<unsigned char>(port & 0xFF));
    Send(c, reply);
    if (script_.replyCode != 0) return;
    if (!udp) {
      Send(c, script_.tcpAnswer);
      // Until the client lets go, or the time is up.
      pollfd done{c, POLLIN, 0};
      if (script_.holdAfterAnswerMs > 0) poll(&done, 1, script_.holdAfterAnswerMs);
      return;
    }
    // The relay: one datagram in, the scripted answer out, while the control connection
    // stays open.
    pollfd p[2] = {{udp_, POLLIN, 0}, {c, POLLIN, 0}};
    if (poll(p, 2, 3000) <= 0 || !(p[0].revents & POLLIN)) return;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return;
    Record(&Seen::datagram, buf, static_cast<size_t>(n));
    {
      std::lock_guard<std::mutex> g(m_);
      seen_.datagramSourcePort = ntohs(from.sin_port);
    }
    size_t header = buf[3] == 0x01 ? 10 : buf[3] == 0x03 ? 7 + buf[4] : 22;
    header = std::min(header, static_cast<size_t>(n));
    Bytes payload(buf + header, buf + n);
    const Bytes relayHeader =
        script_.relayHeader.empty() ? Bytes(buf, buf + header) : script_.relayHeader;
    if (!script_.udpAnswer) return;
    if (script_.udpStrays)
      for (const Bytes& stray : script_.udpStrays(relayHeader, payload)) {
        sendto(udp_, stray.data(), stray.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    Bytes out = relayHeader;
    Bytes answer = script_.udpAnswer(payload);
    out.insert(out.end(), answer.begin(), answer.end());
    sendto(udp_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    if (script_.udpSent) script_.udpSent();
    // Hold the association until the client lets go.
    pollfd done{c, POLLIN, 0};
    poll(&done, 1, 3000);
  }

  Script script_;
  int fd_ = -1, udp_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex m_;
  Seen seen_;
  std::thread thread_;
};

}  // namespace socksfix
