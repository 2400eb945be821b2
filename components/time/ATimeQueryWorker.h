#pragma once
// The time client's activity: a thread of its own that either ticks every Interval
// milliseconds (a periodic query) or listens on UDP port 123 for SNTP broadcast and multicast
// packets, and hands each tick or waiting datagram to its owner. It hides the thread, its
// wake-up descriptor and the listening socket; a stop from one of the owner's own handlers,
// which run on this thread, does not wait for itself.
//
// Failures are reported through OnFailure as they happen (an errno and, where errno does not
// say it all, a text); Start returns false after one that leaves nothing running.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TATimeQueryWorker {
 public:
  struct THandlers {
    std::function<int()> Interval;           // ms between ticks, read before each wait; <= 0: none
    std::function<void()> OnTick;            // a periodic query is due
    std::function<void(int fd)> OnDatagram;  // the listening socket has something to read
    std::function<void(int code, const std::string& text)> OnFailure;  // text empty: errno's
    // The listener runs, but hears less than it should (the group could not be joined).
    std::function<void(const std::string& text)> OnListenProblem;
  };

  explicit TATimeQueryWorker(THandlers handlers);
  ~TATimeQueryWorker();
  TATimeQueryWorker(const TATimeQueryWorker&) = delete;
  TATimeQueryWorker& operator=(const TATimeQueryWorker&) = delete;

  // Starts the thread: ticks, or with `listening` a socket on the SNTP port of localIp (every
  // address when empty) that has joined the multicast group. A group that cannot be joined is
  // reported and the socket listens for broadcasts only. `beforeThread` runs once everything
  // is open, right before the thread starts. The caller serializes Start and Stop.
  [[nodiscard]] bool Start(bool listening, const std::string& localIp,
                           const std::function<void()>& beforeThread);
  void Stop();
  // A running timer takes up a new Interval at once.
  void Wake();
  bool Listening() const;
  // Runs f with the listening socket, which stays open until f returns; false when not
  // listening.
  bool WithListenSocket(const std::function<void(int fd)>& f) const;

 private:
  struct TState;
  void Loop(std::shared_ptr<TState> s);

  THandlers handlers_;
  mutable std::mutex mu_;          // guards state_
  std::shared_ptr<TState> state_;  // of the running thread, null when stopped
  std::thread thread_;
};
