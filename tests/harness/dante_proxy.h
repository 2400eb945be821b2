#pragma once
// dante's SOCKS5 server (danted) as a real peer: anyone may CONNECT and relay UDP through it,
// with no authentication. Its configuration, logs and pid file go into a folder of the
// caller's, and it is stopped when the object goes.
#include <chrono>
#include <string>

#include "tests/harness/harness.h"

namespace kvtest {

class DanteProxy {
 public:
  struct Setup {
    std::string folder;           // danted.conf, danted.log, danted.out, danted.pid
    int port = 1080;              // it listens on 127.0.0.1:port
    std::string external = "lo";  // the interface it reaches the servers through
  };

  // Writes the configuration, starts danted and waits until it listens; false when it is not
  // installed, ends or does not listen in time, with the reason and its logs in error().
  bool start(const Setup& setup, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void stop() { process_.stop(); }
  const std::string& error() const { return error_; }

 private:
  PeerProcess process_;
  std::string error_;
};

}  // namespace kvtest
