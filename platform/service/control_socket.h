#pragma once
// The running service's end of its line to the manager (platform/scm/channel.h): the lock
// that says it runs, the socket it answers on in the runtime folder and its second address in
// the abstract namespace, and the dispatcher thread that serves all of them and the signals.
//
// Whatever the runtime folder goes through while the service runs, the service stays the one
// that is found: its second address cannot be removed, a second instance is refused there,
// and a lock file or socket file that was removed (a wiped /run/kelvane) is made again within
// a moment. The dispatcher keeps a descriptor table of its own, so a process that has used up
// its descriptors still takes and answers a request.
//
// Failures: claim() says why it could not take the service's places; nothing else fails
// where anyone could act on it (the dispatcher tries again what it could not make again).
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace platform::service {

class ControlSocket {
 public:
  // answer: answers the one request waiting on a connection; false while none has come yet.
  // signalPipe: the read end of the signals' pipe; takeSignals is called when it is readable.
  ControlSocket(std::string name, std::function<bool(int fd)> answer, int signalPipe,
                std::function<void()> takeSignals);
  ~ControlSocket();  // stops the dispatcher and closes everything
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  // Takes the service's lock and both addresses; false, with why, when another instance of
  // the service runs or a place cannot be had.
  bool claim(std::string& why);
  // Starts the dispatcher; false (errno set) when its wake-up pipe cannot be made.
  bool start();
  // The lock and the launch record go: from now on the service is not running for anyone
  // who looks, while the dispatcher still answers ("stopped").
  void dropLock();
  // Ends the dispatcher and closes the addresses.
  void stop();

  // How often the dispatcher looks whether its files are still in the runtime folder.
  static constexpr std::chrono::milliseconds kPlacesCheck{250};

 private:
  struct Dispatch;
  struct Place {
    dev_t dev = 0;
    ino_t ino = 0;
  };
  void dispatcherThread();
  void keepOwnTable(Dispatch& d);
  int preparePoll(Dispatch& d, std::chrono::steady_clock::time_point now, bool listening) const;
  void answerHeld(Dispatch& d);
  bool makeRoom(Dispatch& d, int listener, int shortage);
  void acceptNew(Dispatch& d, int listener);
  void checkPlaces(Dispatch& d);
  bool takeLock(int& fd, std::string& why) const;
  bool moveAside(const std::string& path) const;
  int openSocketFile(Place& at) const;

  std::string name_;
  std::function<bool(int fd)> answer_;
  int signals_;
  std::function<void()> takeSignals_;
  int lockFd_ = -1, listenFd_ = -1, abstractFd_ = -1;
  Place lockAt_, socketAt_;
  int wake_[2] = {-1, -1};
  std::thread dispatcher_;
};

}  // namespace platform::service
