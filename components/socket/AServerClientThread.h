#pragma once
#include <atomic>
#include <memory>

#include "components/socket/AServerClientSocket.h"
#include "components/socket/ASocketThread.h"

// The worker that serves one connection of a thread-blocking stream server.
class TAServerClientThread : public TASocketThread {
 public:
  TAServerClientSocket* Client() const { return client_.get(); }
  // Whether it has been through its connect handler, or will never come there.
  bool Greeted() const { return greeted_.load(); }

 private:
  friend class TAServerSocket;
  TAServerClientThread(TAServerSocket* server, std::shared_ptr<TAServerClientSocket> client)
      : TASocketThread(server), client_(std::move(client)) {}
  void Execute() override;
  std::shared_ptr<TAServerClientSocket> client_;
  std::atomic<bool> greeted_{false};
};
