#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace mail {

// The least rate a reply that carries data (a message in a POP3 transfer) must keep: it gets
// one second more for each kTransferRate octets it is expected to bring.
constexpr int64_t kTransferRate = 16 * 1024;

// When a reply that is being waited for must have come: the whole reply, however slowly it
// trickles in, gets its time and no more. Every reply of the SMTP and POP3 dialogues passes
// it, a message transfer with the time for its size on top.
class ReplyClock {
 public:
  explicit ReplyClock(int LimitMs) : limit_(LimitMs) {}
  // From now on; a reply that brings Octets (as the server announced them, at most
  // kMaxOctets counted) gets their time at kTransferRate as well.
  void Start(int64_t Octets = 0) {
    const int64_t octets = std::clamp<int64_t>(Octets, 0, kMaxOctets);
    span_ = limit_ + std::chrono::milliseconds(octets * 1000 / kTransferRate);
    deadline_ = std::chrono::steady_clock::now() + span_;
    running_ = true;
  }
  void Stop() { running_ = false; }
  bool Expired() const { return running_ && std::chrono::steady_clock::now() > deadline_; }
  int LeftMs() const;
  // The whole time the last Start gave, in seconds.
  int64_t Seconds() const { return span_.count() / 1000; }

 private:
  // The size that counts no further: an hour's time at kTransferRate (57 MiB). A larger
  // message must come faster; no reply waits longer than an hour and its limit.
  static constexpr int64_t kMaxOctets = kTransferRate * 3600;
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds span_{0};
  std::chrono::steady_clock::time_point deadline_{};
  bool running_ = false;
};

// What is said when a server took a message slower than its clock allowed.
inline std::string NotTakenWithin(int64_t Seconds) {
  return "the server did not take the message within " + std::to_string(Seconds) + " s";
}

}  // namespace mail
