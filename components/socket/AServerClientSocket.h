#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "components/socket/AAbstractClientSocket.h"

class QObject;
class TAServerSocket;
class TAServerClientThread;

// One accepted connection of a stream server. Its lifetime is the server's business:
// after Close() the object must not be used again by the caller.
class TAServerClientSocket : public TAAbstractClientSocket {
 public:
  explicit TAServerClientSocket(TAServerSocket* server);
  ~TAServerClientSocket() override;

  // The tick count of the connect and of every read; 0 before the connection is confirmed.
  int32_t TimerVal() const { return timerVal_.load(); }
  void SetTimerVal(int32_t v) { timerVal_ = v; }
  TAServerSocket* Server() const { return server_; }

  bool Accept(int listeningHandle);
  // Takes a connection accepted already (fd, from peer); false (fd closed) when it cannot
  // be set up.
  bool Adopt(int fd, const sockaddr_in& peer);
  // Ends the connection and has the server remove and free this object.
  void Close();

 private:
  friend class TAServerSocket;
  friend class TAServerClientThread;
  bool NonBlocking() const override;
  void CloseHandle() override { Disconnect(); }
  // A send refused for a full buffer: OnClientWrite comes again once it can take data.
  void WriteBlocked() override;
  // Shuts the socket down and marks it closed; the descriptor itself is released with the
  // object, so a thread still polling it never sees a reused descriptor.
  void Disconnect();

  TAServerSocket* server_;
  std::atomic<int32_t> timerVal_{0};
  int fd_ = -1;  // kept until destruction, see Disconnect
  std::unique_ptr<QObject> notifier_;
};
