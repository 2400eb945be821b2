#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/clock/backends.h"

namespace platform {
namespace {

std::mutex gChoiceLock;
std::atomic<SystemClock*> gChosen{nullptr};
// Backends once handed out stay alive: a caller may still hold the reference when a test
// resets the choice.
std::vector<std::unique_ptr<SystemClock>>& allBackends() {
  static auto* v = new std::vector<std::unique_ptr<SystemClock>>;
  return *v;
}

}  // namespace

SystemClock& systemClock() {
  if (SystemClock* c = gChosen.load(std::memory_order_acquire)) return *c;
  std::lock_guard lock(gChoiceLock);
  if (SystemClock* c = gChosen.load(std::memory_order_relaxed)) return *c;
  // Present at all, even empty, means simulated: a stage must never reach the machine.
  const char* file = std::getenv("KELVANE_CLOCK");
  auto backend = file ? makeSimulatedClock(file) : makeRealClock();
  SystemClock* c = backend.get();
  allBackends().push_back(std::move(backend));
  gChosen.store(c, std::memory_order_release);
  return *c;
}

void resetSystemClock() {
  std::lock_guard lock(gChoiceLock);
  gChosen.store(nullptr, std::memory_order_release);
}

int64_t nowUtcMs() {
  return systemClock().nowUtcMs();
}

int64_t nowUtcUs() {
  return systemClock().nowUtcUs();
}

int64_t machineOffsetUs() {
  return systemClock().machineOffsetUs();
}

int64_t clockMonotonicMs() {
  return systemClock().monotonicMs();
}

TDateTime nowUtc() {
  return unixMsToDateTime(nowUtcMs());
}

TDateTime nowLocal() {
  return unixMsToDateTime(utcToLocalMs(nowUtcMs()));
}

int setSystemTimeUtc(int64_t unixMs) {
  return systemClock().setUtcMs(unixMs);
}

int adjustSystemTime(int64_t deltaMs) {
  return systemClock().adjustMs(deltaMs);
}

int setSystemTimeLocal(TDateTime localDt) {
  return systemClock().setUtcMs(localToUtcMs(dateTimeToUnixMs(localDt)));
}

}  // namespace platform
