// The common part of the server socket's worker threads: a thread that the server hears of when it
// ends, however it ends.
#include "components/socket/ASocketThread.h"

#include <exception>
#include <string>
#include <thread>

#include "components/socket/AServerClientThread.h"
#include "components/socket/AServerSocket.h"

TASocketThread::~TASocketThread() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void TASocketThread::Start() {
  thread_ = std::thread([this] {
    std::string topic =
        dynamic_cast<TAServerClientThread*>(this) ? "CLIENTTERMINATE" : "LISTENTERMINATE";
    try {
      Execute();
    } catch (...) {
      server_->ThreadEnded(this, topic, std::current_exception());
    }
    finished_ = true;
  });
}

void TASocketThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}
