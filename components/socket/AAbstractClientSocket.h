#pragma once
#include <functional>
#include <string>

#include "components/socket/ASocket.h"

// The operations of a connected socket, the client's and a server's connection alike:
// reading and writing its bytes, and its failures reported through OnError.
class TAAbstractClientSocket : public TASocket {
 public:
  using TErrorEvent = std::function<void(TASocket* Sender, TASocketError Error, int ErrorCode,
                                         const std::string& ErrorText)>;

  // Bytes waiting to be read.
  int ReceiveLength();
  // Bytes received, 0 when nothing waits, -1 when the receive fails.
  int ReceiveBuf(char* buffer, int size);
  // Everything waiting, as text up to the first zero byte.
  std::string ReceiveText();
  // The bytes sent, -1 on failure (with OnError, the socket closed). A blocking socket sends
  // them all or fails; a non-blocking one sends what its buffer takes, and less than length
  // asks the caller to send the rest when the socket can take it (the next write
  // notification). Never raises SIGPIPE.
  [[nodiscard]] int SendBuf(const char* data, int length);
  [[nodiscard]] int SendText(const std::string& text);

  TErrorEvent OnError;

 protected:
  void DoError(TASocketError Error);
  // A send that fails with EWOULDBLOCK keeps the socket (non-blocking sockets only).
  virtual bool NonBlocking() const { return false; }
  // Called when a non-blocking send was refused for a full buffer: the next write
  // notification tells when to go on.
  virtual void WriteBlocked() {}
};
