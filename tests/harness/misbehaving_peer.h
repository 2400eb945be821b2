#pragma once
// Peers that misbehave, for the table of every mode against every peer: a server on loopback
// that is silent, trickles, closes half-way through its answer, floods, or refuses, over TCP
// or UDP, whatever the protocol its client speaks. The answer it misbehaves with is the
// protocol's own (a greeting, a time, a DNS answer), so a client meets it where it waits.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

enum class Misbehaviour { Silent, Trickle, CloseMidAnswer, Flood, Refuse };
inline constexpr Misbehaviour kEveryMisbehaviour[] = {Misbehaviour::Silent, Misbehaviour::Trickle,
                                                      Misbehaviour::CloseMidAnswer,
                                                      Misbehaviour::Flood, Misbehaviour::Refuse};
const char* MisbehaviourName(Misbehaviour m);

// A server on 127.0.0.1 (its port chosen by the system) that, from the moment a client
// connects (TCP) or sends a datagram (UDP), and whatever the client says:
//   Silent          takes what comes and answers nothing;
//   Trickle         sends Answer one byte a Period, then nothing more (UDP: a datagram of one
//                   byte a Period, for ever);
//   CloseMidAnswer  sends the first half of Answer and closes (UDP: the half as a datagram);
//   Flood           sends Answer again and again, as fast as the client takes it (UDP:
//                   datagrams of it back to back);
//   Refuse          is not there: nothing listens on Port, so a connect is refused and a
//                   datagram answered by the system's "port unreachable".
// It stops, and every connection it holds ends, at Stop or when it goes.
class MisbehavingPeer {
 public:
  struct Options {
    Misbehaviour How = Misbehaviour::Silent;
    bool Datagram = false;
    std::string Answer = "answer\r\n";
    std::chrono::milliseconds Period{200};
    // Where it listens: another loopback address (127.x.y.z), and a fixed port, serve a
    // client that asks a protocol's own port (0: one the system chooses).
    std::string Address = "127.0.0.1";
    int Port = 0;
  };
  explicit MisbehavingPeer(const Options& options);
  ~MisbehavingPeer();
  MisbehavingPeer(const MisbehavingPeer&) = delete;
  MisbehavingPeer& operator=(const MisbehavingPeer&) = delete;

  int Port() const { return port_; }
  void Stop();
  // Connections taken, datagrams received: the client did reach it.
  int Contacts() const { return contacts_.load(); }

 private:
  struct Client {
    int fd = -1;
    size_t sent = 0;  // of the answer, or of the flood's current copy
    std::chrono::steady_clock::time_point next;
  };
  void RunStream();
  void RunDatagram();
  // One step of the misbehaviour towards a connection; false once it has ended.
  bool Serve(Client& c);

  Options options_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> contacts_{0};
  std::thread thread_;
};

}  // namespace kvtest
