#pragma once
#include <string>

#include "components/socket/AClientSocket.h"

// What the event-driven mail clients publish alike besides: the server (read and written
// straight through to the client's socket), the running mode and the temporary folder.
class TAMailClientOptions {
 public:
  explicit TAMailClientOptions(TAClientSocket& Socket) : server_(Socket) {}
  const std::string& Address() const { return server_.Address(); }
  void SetAddress(const std::string& v) { server_.SetAddress(v); }
  const std::string& Host() const { return server_.Host(); }
  void SetHost(const std::string& v) { server_.SetHost(v); }
  int Port() const { return server_.Port(); }
  void SetPort(int v) { server_.SetPort(v); }
  // The socket runs thread-blocking only: another mode is refused (false), here and on the
  // socket itself.
  TARunningMode Mode() const { return server_.Mode(); }
  bool SetMode(TARunningMode v) { return server_.SetMode(v); }
  // Folder of temporary message files; the program's folder at construction.
  const std::string& TempDirectory() const { return tempDirectory_; }
  void SetTempDirectory(const std::string& v) { tempDirectory_ = v; }

 protected:
  TAClientSocket& server_;  // a member of the client, bound before it is made
  std::string tempDirectory_;
};
