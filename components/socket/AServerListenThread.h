#pragma once
#include "components/socket/ASocketThread.h"

// The worker that accepts a thread-blocking stream server's connections.
class TAServerListenThread : public TASocketThread {
 private:
  friend class TAServerSocket;
  using TASocketThread::TASocketThread;
  void Execute() override;
};
