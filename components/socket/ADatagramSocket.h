#pragma once
#include <netinet/in.h>

#include <functional>
#include <string>

#include "components/socket/ASocket.h"

// Sends datagrams to one destination fixed at the first send: a host, or with Broadcast
// the limited broadcast address. Failures are recorded in LastError and LastErrorText.
class TADatagramSocket : public TASocket {
 public:
  using THostLookupEvent = std::function<void(TASocket* Sender, const std::string& Address)>;

  TADatagramSocket();
  ~TADatagramSocket() override;

  const std::string& Host() const { return host_; }
  void SetHost(const std::string& v) { host_ = v; }
  const std::string& Address() const { return address_; }
  void SetAddress(const std::string& v) { address_ = v; }
  const std::string& LastErrorText() const { return lastErrorText_; }
  bool Broadcast() const { return broadcast_; }
  void SetBroadcast(bool v) { broadcast_ = v; }

  // The bytes sent, 0 on any failure.
  int SendBuf(const char* data, int length);

  THostLookupEvent OnHostLookup;

 private:
  void SetErrorText(int code);
  bool Prepare();

  std::string host_, address_, lastErrorText_;
  bool broadcast_ = false;
  sockaddr_in destination_{};
};
