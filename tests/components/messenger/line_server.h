/*
 * A test TCP server that listens on an IPv4 address and runs a caller-supplied script on each
 * accepted connection, each in its own worker thread. Conn buffers the received bytes so a script
 * can take CR LF lines or exact byte counts. The accept thread and the workers share the stop flag
 * and the connection counters.
 */
#pragma once
// A TCP server of the test's own that runs a script per connection: read a line, write a
// line, as a messenger server would. Every wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace imtest {

class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  // The next line without its CR LF; empty with Closed() set when the peer closed or the
  // wait ran out.
  std::string ReadLine(int ms = 5000) {
    for (;;) {
      // Buffered data is searched before any poll, so lines that came in one read are returned
      // without waiting.
      const size_t end = buf_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buf_.substr(0, end);
        buf_.erase(0, end + 2);
        return line;
      }
      if (!Fill(ms)) return {};
    }
  }
  std::string ReadBytes(size_t n, int ms = 5000) {
    while (buf_.size() < n)
      if (!Fill(ms)) return {};
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }
  // MSG_NOSIGNAL turns a write to a closed peer into an error return rather than SIGPIPE; the
  // result is ignored.
  void Write(const std::string& s) { (void)!send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
  bool Closed() const { return closed_; }
  int Handle() const { return fd_; }
  // True when the peer closes within ms (nothing else arriving).
  bool WaitClosed(int ms = 5000) {
    while (!closed_)
      if (!Fill(ms)) break;
    return closed_;
  }

 private:
  bool Fill(int ms) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout or poll error returns false without setting closed_.
    if (poll(&p, 1, ms) <= 0) return false;
    char b[4096];
    ssize_t n = recv(fd_, b, sizeof b, 0);
    // Zero from recv, an orderly close, and an error both mark the connection closed.
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buf_.append(b, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
  bool closed_ = false;
};

class LineServer {
 public:
  using Script = std::function<void(Conn&)>;
  explicit LineServer(Script script, const char* address = "127.0.0.1", int port = 0)
      : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 lets the kernel choose; getsockname below reads back the port actually bound.
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 20 ms poll bounds how long the destructor waits to see stop_.
        if (poll(&p, 1, 20) <= 0) continue;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ++connections_;
        std::lock_guard<std::mutex> g(lock_);
        workers_.emplace_back([this, c] {
          Conn conn(c);
          script_(conn);
          close(c);
          // Counted after close, so Finished covers only sockets already closed.
          ++finished_;
        });
      }
    });
  }
  // Stopping and joining the accept thread first means no worker is added while the list is
  // joined. Each join waits for its script to return.
  ~LineServer() {
    stop_ = true;
    accept_.join();
    std::lock_guard<std::mutex> g(lock_);
    for (auto& t : workers_) t.join();
    close(fd_);
  }
  int Port() const { return port_; }
  int Connections() const { return connections_.load(); }
  int Finished() const { return finished_.load(); }

 private:
  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0}, finished_{0};
  std::mutex lock_;
  std::vector<std::thread> workers_;
  std::thread accept_;
};

}  // namespace imtest
