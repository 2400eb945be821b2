#pragma once
// The peers of a real machine's load on the service, for bench_servicememory: a mail server
// that takes the notifications, a time server among the sources that answers nothing a client
// can take, broadcasts to hear (good and hostile ones), and kelvane-sc asking the service's
// state; and where the service's memory lies (its mappings by name).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kvbench {

inline sockaddr_in At(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_aton(ip.c_str(), &a.sin_addr);
  return a;
}

inline int Listening(const std::string& ip, int port, bool datagram) {
  const int fd =
      socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Both, as the service's own sockets on the port have the one or the other: an address of
  // its own shares the port with them.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in a = At(ip, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (!datagram && listen(fd, 16)))
    return close(fd), -1;
  return fd;
}

// A thread that runs step every few milliseconds until it goes.
class Peer {
 public:
  virtual ~Peer() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 protected:
  template <class Step>
  void Run(Step step) {
    thread_ = std::thread([this, step] {
      while (!stop_) step();
    });
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An SMTP server on 127.0.0.1:port that takes every message (EHLO, MAIL, RCPT, DATA, QUIT)
// and keeps none: where the service's notifications go.
class SmtpSink : public Peer {
 public:
  explicit SmtpSink(int port) {
    fd_ = Listening("127.0.0.1", port, false);
    Run([this] { Step(); });
  }
  ~SmtpSink() override {
    Stop();
    for (auto& [fd, c] : clients_) close(fd);
    if (fd_ >= 0) close(fd_);
  }
  bool Listens() const { return fd_ >= 0; }
  int Mails() const { return mails_.load(); }

 private:
  struct Client {
    std::string pending;
    bool data = false;
  };
  void Step() {
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    for (const auto& [fd, c] : clients_) fds.push_back({fd, POLLIN, 0});
    poll(fds.data(), fds.size(), 50);
    for (int c; (c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
      clients_[c] = Client{};
      Say(c, "220 sink.example.test ESMTP\r\n");
    }
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (Serve(it->first, it->second)) {
        ++it;
      } else {
        close(it->first);
        it = clients_.erase(it);
      }
    }
  }
  static void Say(int fd, const char* text) {
    (void)!send(fd, text, std::strlen(text), MSG_NOSIGNAL);
  }
  bool Serve(int fd, Client& c) {
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    if (n > 0) c.pending.append(buffer, size_t(n));
    for (size_t end; (end = c.pending.find("\r\n")) != std::string::npos;) {
      const std::string line = c.pending.substr(0, end);
      c.pending.erase(0, end + 2);
      if (c.data) {
        if (line == ".") c.data = false, ++mails_, Say(fd, "250 taken\r\n");
        continue;
      }
      const std::string verb = line.substr(0, 4);
      if (verb == "EHLO" || verb == "HELO")
        Say(fd, "250-sink.example.test\r\n250 8BITMIME\r\n");
      else if (verb == "DATA")
        c.data = true, Say(fd, "354 go on\r\n");
      else if (verb == "QUIT")
        return Say(fd, "221 bye\r\n"), false;
      else
        Say(fd, "250 ok\r\n");
    }
    return c.pending.size() < (1 << 20);
  }
  int fd_ = -1;
  std::map<int, Client> clients_;
  std::atomic<int> mails_{0};
};

// A time server among the sources that answers nothing a client can take, on an address of
// its own: an SNTP request gets an answer to another request and a handful of junk
// datagrams after it; a Time connection gets five bytes (a count is four) and the close.
class HostileTimeServer : public Peer {
 public:
  explicit HostileTimeServer(const std::string& ip) {
    udp_ = Listening(ip, 123, true);
    tcp_ = Listening(ip, 37, false);
    Run([this] { Step(); });
  }
  ~HostileTimeServer() override {
    Stop();
    if (udp_ >= 0) close(udp_);
    if (tcp_ >= 0) close(tcp_);
  }
  bool Listens() const { return udp_ >= 0 && tcp_ >= 0; }

 private:
  void Step() {
    pollfd fds[2] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
    poll(fds, 2, 50);
    unsigned char request[512];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    while (recvfrom(udp_, request, sizeof request, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                    &len) > 0) {
      unsigned char answer[48] = {0x24, 1, 4, 0xEC};
      std::memset(answer + 24, 0x5A, 8);  // an origin that is not the request's
      sendto(udp_, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), len);
      for (int i = 0; i < 8; ++i)
        sendto(udp_, "junk", 4 + i, 0, reinterpret_cast<sockaddr*>(&from), len);
      len = sizeof from;
    }
    for (int c; (c = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      (void)!send(c, "\xe9\x00\x00\x00\x01", 5, MSG_NOSIGNAL);
      close(c);
    }
  }
  int udp_ = -1, tcp_ = -1;
};

// SNTP broadcasts from another host of the link (from, bound to the address) to the link's
// broadcast address: a good one and a hostile one in turn (too short, another mode, a kiss
// code, a time outside the era), one every periodMs.
class Broadcaster : public Peer {
 public:
  Broadcaster(const std::string& from, const std::string& to, int periodMs)
      : to_(At(to, 123)), period_(periodMs) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in me = At(from, 0);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) close(fd_), fd_ = -1;
    Run([this] { Step(); });
  }
  ~Broadcaster() override {
    Stop();
    if (fd_ >= 0) close(fd_);
  }
  bool Bound() const { return fd_ >= 0; }

 private:
  void Step() {
    std::this_thread::sleep_for(std::chrono::milliseconds(period_));
    unsigned char packet[48] = {0x25, 2};  // version 4, broadcast, stratum 2
    const uint32_t seconds = htonl(static_cast<uint32_t>(time(nullptr) + 2208988800LL));
    std::memcpy(packet + 40, &seconds, 4);
    size_t length = sizeof packet;
    switch (sent_++ % 8) {
      case 1:
        length = 20;
        break;  // too short
      case 3:
        packet[0] = 0x24;
        break;  // a server's answer, not a broadcast
      case 5:
        packet[1] = 0, std::memcpy(packet + 12, "RATE", 4);
        break;  // a kiss code
      case 7:
        std::memset(packet + 40, 0, 4);
        break;  // a zero time
      default:
        break;
    }
    sendto(fd_, packet, length, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
  }
  int fd_ = -1;
  sockaddr_in to_;
  int period_;
  unsigned sent_ = 0;
};

// Runs a program to its end with its output thrown away; its exit status, -1 when it could
// not be started.
inline int RunQuietly(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The resident memory of a process by mapping (kB): the heap, the named libraries, and the
// anonymous memory (thread stacks and the allocator's other arenas) together.
inline std::map<std::string, long> MemoryByMapping(pid_t pid) {
  std::map<std::string, long> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string name;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Rss:", 0) == 0) {
      out[name] += std::stol(line.substr(4));
      continue;
    }
    // A mapping's first line: address, mode, offset, device, inode, and its path if any.
    std::istringstream fields(line);
    std::string address, mode, offset, device, inode, path;
    if (!(fields >> address >> mode >> offset >> device >> inode) ||
        address.find('-') == std::string::npos || address.find(':') != std::string::npos)
      continue;
    fields >> path;
    name = path.empty() ? "(anonymous)" : path.substr(path.find_last_of('/') + 1);
    if (name.rfind("lib", 0) == 0) name = name.substr(0, name.find(".so"));
  }
  return out;
}

}  // namespace kvbench
