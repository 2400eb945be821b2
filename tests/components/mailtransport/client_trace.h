#pragma once
// What a mail client reports in a test, kept under a lock (the client's events fire on its
// socket's worker): the trace of OnDebug, the errors, and the end of the connection. The
// test of each client derives its own trace, which binds that client's events through Add.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mailtest {

class ClientTrace {
 public:
  // CommandDirection is how the client's trace marks the commands it sends.
  explicit ClientTrace(std::string CommandDirection) : commands_(std::move(CommandDirection)) {}

  // Records under the lock and wakes whoever waits.
  template <class F>
  void Add(F record) {
    std::lock_guard<std::mutex> g(lock);
    record();
    changed.notify_all();
  }
  // Waits until the dialogue has ended: the connection closed, or an error without one. The
  // limit only stops a dialogue that hangs: a loaded machine stretches one of a hundred
  // thousand files (a name series run out) past half a minute.
  template <class Client>
  bool WaitEnd(Client& c, int seconds = 180) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::unique_lock<std::mutex> g(lock);
    // A client leaves its busy state just after its last error event: look again now and
    // then, not only when an event arrives.
    while (!(disconnects > 0 || (!errors.empty() && !c.Busy() && !c.Connected()))) {
      if (std::chrono::steady_clock::now() > end) return false;
      changed.wait_for(g, std::chrono::milliseconds(20));
    }
    return true;
  }
  // Starts a scripted server, aims the client at it, starts the dialogue and waits until it
  // and the server have ended.
  template <class Client, class Server, class Start>
  bool Run(Server& server, Client& client, const Start& start) {
    if (!server.Start()) return false;
    client.SetPort(server.Port());
    if (!start()) return false;
    const bool ended = WaitEnd(client);
    server.Wait();
    return ended;
  }
  // The commands the client sent, as its trace shows them.
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    for (const auto& [direction, text] : debug)
      if (direction == commands_) out.push_back(text);
    return out;
  }
  // The whole trace, a line a piece, then the errors.
  std::string All() {
    std::lock_guard<std::mutex> g(lock);
    std::string all;
    for (const auto& [direction, text] : debug) all += direction + " " + text + "\n";
    for (const auto& e : errors) all += "ERROR " + e + "\n";
    return all;
  }

  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> debug;
  std::vector<std::string> errors;
  int disconnects = 0;

 protected:
  void ResetCommon() {
    debug.clear();
    errors.clear();
    disconnects = 0;
  }

 private:
  std::string commands_;
};

}  // namespace mailtest
