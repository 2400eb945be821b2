/*
 * Keeps one deadline per thread: each CallDeadline can only move it earlier and restores the outer
 * one when destroyed, so objects must end in reverse order; bound() cuts each wait to what is
 * left.
 */
#include "platform/scm/call_deadline.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace platform::scm {

namespace {
thread_local std::optional<std::chrono::steady_clock::time_point> tDeadline;
constexpr std::chrono::milliseconds kLastQuestion{100};
}  // namespace

CallDeadline::CallDeadline(std::chrono::steady_clock::time_point until) : outer_(tDeadline) {
  if (!tDeadline || until < *tDeadline) tDeadline = until;
}

CallDeadline::~CallDeadline() {
  tDeadline = outer_;
}

std::chrono::milliseconds CallDeadline::bound(std::chrono::milliseconds wait) {
  if (!tDeadline) return wait;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *tDeadline - std::chrono::steady_clock::now());
  // A last question at the deadline still gets the moment an answer takes.
  const std::chrono::milliseconds floor = std::min(wait, kLastQuestion);
  // With wait 5000 ms and 30 ms left, floor is 100 and the result 100; with wait 50 ms and 2000 ms
  // left, the result is 50.
  return std::clamp(left, floor, std::max(wait, floor));
}

}  // namespace platform::scm
