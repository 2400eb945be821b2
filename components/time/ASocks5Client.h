#pragma once
// The SOCKS5 client (RFC 1928, with user name and password by RFC 1929) through which the time
// client reaches its server when a proxy is set: the control connection with its CONNECT or
// UDP ASSOCIATE, and the datagrams of the proxy's UDP relay. It knows nothing of the time
// protocols; the time client sends its request and reads its answer through what this opens.
//
// Failures: an operation that fails returns -1 and leaves its status, code and text in
// Error(); no event fires and nothing is thrown, except QueryCancelled when the owner's cancel
// descriptor is signalled during a wait.
#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "components/time/ATimeClient.h"

class TASocks5Client {
 public:
  struct TFailure {
    TAErrorStatus Status = esNoError;
    int Code = 0;
    std::string Text;
  };

  // cancelFd: readable once the owner aborts; every wait ends then. -1: none.
  TASocks5Client(std::string proxyHost, int proxyPort, std::string login, std::string password,
                 int cancelFd);

  // Opens the control connection to the proxy, negotiates the method, logs in when a login
  // is given, and asks for a CONNECT (udp false) or a UDP ASSOCIATE (udp true) for host and
  // port. Returns the connected socket, or the one that holds the association open. Every
  // exchange waits at most timeoutMs.
  int Open(const std::string& host, int port, bool udp, int timeoutMs);
  // Sends `length` bytes of `data` for host and port through the relay (the proxy's address,
  // RelayPort) from a UDP socket bound to local port `port`, or to any port when that one is
  // taken; `local` gets the address bound. Returns that socket, connected to the relay.
  // `beforeSend`, when given, is called right before the datagram goes, after everything
  // that can take time (the proxy's name looked up, the socket made): an SNTP request is
  // stamped there, so that none of that time counts as the way to the server.
  int SendUdp(const std::string& host, int port, const unsigned char* data, int length,
              sockaddr_in& local, const std::function<void()>& beforeSend = {});
  // Length of the relay header in front of a datagram from the relay: 0 when there is none
  // or the datagram is a fragment; -1 when the header names another sender than the server
  // the last SendUdp asked (a stray, which any host may send to the relay).
  int RelayHeaderLength(const unsigned char* data, int length) const;
  // The sender a relay header names, for the log: its dotted address, or the name in it
  // (a fragment's header too); empty when the datagram has no header we read.
  std::string RelaySender(const unsigned char* data, int length) const;
  // Why a datagram from the relay has no header that RelayHeaderLength takes: a fragment, an
  // address of unknown type, too short; empty when it has one.
  static std::string RelayFault(const unsigned char* data, int length);

  const TFailure& Error() const { return error_; }
  // What the proxy named in its reply: the bound address (empty for IPv6 or none) and port.
  const std::string& BoundAddress() const { return bound_; }
  uint16_t RelayPort() const { return relayPort_; }
  // Set before SendUdp when the relay port is known from elsewhere.
  void SetRelayPort(uint16_t port) { relayPort_ = port; }

 private:
  int Record(TAErrorStatus status, int code, const std::string& text);
  bool ResolveProxy(std::vector<in_addr>& addresses);
  // The phases of Open on the control connection fd; each returns 0, or -1 with Error() set.
  // The method, and the login when the proxy asks for it.
  int Negotiate(int fd, int timeoutMs);
  int LogIn(int fd, int timeoutMs);
  // The CONNECT or UDP ASSOCIATE and the proxy's reply to it.
  int Request(int fd, const std::string& host, int port, bool udp, int timeoutMs);
  // The bound address (of address type `type`) and port that end the reply.
  int ReadBound(int fd, unsigned char type, int64_t deadline);
  // The proxy did not answer in time: -1.
  int TimedOut();

  std::string host_;
  int port_;
  std::string login_, password_;
  int cancelFd_;
  TFailure error_;
  std::string bound_;
  uint16_t relayPort_ = 0;
  // The server the last datagram was sent to, as its relay header named it.
  std::string sentHost_;
  int sentPort_ = 0;
  // The proxy's address that took the control connection, once Open made one.
  in_addr proxyAddress_{};
  bool haveProxyAddress_ = false;
};
