#pragma once
// Small loopback peers for the socket tests: a free port, a TCP client that reads to the
// end, a UDP exchange with a time-out, and the number of threads of this process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace socktest {

inline sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A port that nothing uses right now (of the kind asked for).
inline int FreePort(int type = SOCK_STREAM) {
  int s = socket(AF_INET, type, 0);
  sockaddr_in a = Loopback(0);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

inline int Connect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Reads until the peer closes or the time-out passes; *closed tells which.
inline std::string ReadAll(int s, int timeoutMs = 3000, bool* closed = nullptr) {
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (closed) *closed = false;
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) return out;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return out;
    char buf[4096];
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return out;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

// Reads until at least `bytes` came, the peer closes or the time-out passes: for an answer
// that is due, however long a busy machine takes to send it.
inline std::string ReadAtLeast(int s, size_t bytes, int timeoutMs = 10000) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.size() < bytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

inline std::string TcpExchange(int port, const std::string& send = "", bool* closed = nullptr) {
  int s = Connect(port);
  if (s < 0) return "<no connection>";
  if (!send.empty()) ::send(s, send.data(), send.size(), MSG_NOSIGNAL);
  std::string r = ReadAll(s, 3000, closed);
  close(s);
  return r;
}

// One datagram to port, the first answer (or "" after timeoutMs); *answered says whether
// any came (an empty answer is possible). It returns at the answer: give an answer that is
// due a generous time-out.
inline std::string UdpExchange(int port, const std::string& request, int timeoutMs = 1000,
                               bool* answered = nullptr, int fromPort = 0) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (fromPort) {
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in me = Loopback(fromPort);
    bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me);
  }
  sockaddr_in a = Loopback(port);
  sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd p{s, POLLIN, 0};
  std::string out;
  if (answered) *answered = false;
  if (poll(&p, 1, timeoutMs) > 0) {
    char buf[2048];
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n >= 0) {
      out.assign(buf, static_cast<size_t>(n));
      if (answered) *answered = true;
    }
  }
  close(s);
  return out;
}

// The threads of this process before a test starts its own. A thread is started and joined
// first, since a sanitizer may start a helper thread of its own at the first one.
inline int BaselineThreads() {
  std::thread([] {}).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

inline int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Polls cond every 5 ms until it holds or timeoutMs passes.
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 3000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

}  // namespace socktest
