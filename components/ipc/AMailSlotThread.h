#pragma once
#include <atomic>
#include <string>
#include <thread>

class TAMailSlot;

// The server's reader: waits for datagrams, checks them and has OnMessage fired on the
// component's thread. Close terminates it and waits for it before the slot goes.
class TAMailSlotThread {
 public:
  TAMailSlotThread(TAMailSlot* Owner, int Handle);
  ~TAMailSlotThread();
  TAMailSlotThread(const TAMailSlotThread&) = delete;
  TAMailSlotThread& operator=(const TAMailSlotThread&) = delete;
  void Terminate();
  void WaitFor();

 private:
  void Execute();
  TAMailSlot* owner_;
  int handle_;
  int wakeFd_ = -1;
  std::atomic<bool> terminated_{false};
  std::string buffer_;
  std::thread thread_;
};
