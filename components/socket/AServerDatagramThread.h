#pragma once
#include "components/socket/ASocketThread.h"

// The worker that takes a thread-blocking datagram server's datagrams and offers them.
class TAServerDatagramThread : public TASocketThread {
 private:
  friend class TAServerSocket;
  using TASocketThread::TASocketThread;
  void Execute() override;
};
