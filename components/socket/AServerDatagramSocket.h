#pragma once
#include <netinet/in.h>

#include <string>

class TAServerSocket;

// A view of the one datagram waiting on a datagram server: it reads it and answers its
// sender through the server's socket. It lives only during OnDatagram.
class TAServerDatagramSocket {
 public:
  // A datagram the server's worker has already taken from the socket (it takes them in
  // batches); the view hands it over exactly as recvfrom would.
  struct TDatagram {
    const char* data;
    int length;
    sockaddr_in sender;
  };
  explicit TAServerDatagramSocket(TAServerSocket* server, const TDatagram* taken = nullptr)
      : server_(server), taken_(taken) {}
  // The datagram's bytes (at most size), -1 when the receive fails. Marks the view as
  // received whatever the result.
  int ReceiveBuf(char* buffer, int size);
  // sendto the sender; 0 before ReceiveBuf.
  int SendBuf(const char* data, int length);
  bool Received() const { return received_; }
  // The sender: "0.0.0.0" and 0 before a datagram was read.
  std::string RemoteAddress() const;
  int RemotePort() const;
  const sockaddr_in& RemoteEndpoint() const { return sender_; }
  TAServerSocket* Server() const { return server_; }

 private:
  TAServerSocket* server_;
  const TDatagram* taken_;
  bool received_ = false;
  sockaddr_in sender_{AF_INET, 0, {0}, {0}};
};
