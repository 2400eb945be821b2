#pragma once
#include <chrono>
#include <optional>

namespace platform::scm {

// Bounds every wait for a service that the calling thread's calls make while the object
// lives: a command given one time-out for all it does (kelvane-sc --timeout) sets it once,
// and no single call then waits past it, however long that call would wait by itself.
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::steady_clock::time_point until);
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;
  // The wait a call may make: `wait`, or what is left of the calling thread's deadline when
  // that is less, but at least a tenth of a second (or `wait`, when shorter), so a last
  // question at the deadline still gets its answer.
  static std::chrono::milliseconds bound(std::chrono::milliseconds wait);

 private:
  std::optional<std::chrono::steady_clock::time_point> outer_;
};

}  // namespace platform::scm
