#pragma once
// A way out of the panel whose answer says whether it worked (a program started, an address
// opened in the desktop's program for it). The panel holds each as a hook, so that tests put
// their own in; a caller that drops the answer does not compile, so no start or open can
// fail without the user learning of it.
#include <functional>
#include <type_traits>
#include <utility>

template <typename Arg>
class TCheckedHook {
 public:
  TCheckedHook() = default;
  // Takes any callable that answers true when it did what was asked.
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, TCheckedHook> &&
           std::is_invocable_r_v<bool, F, const Arg&>) TCheckedHook(F f)
      : call_(std::move(f)) {}

  // Whether a hook is in place.
  explicit operator bool() const { return bool(call_); }
  // True when it did what was asked; false when it did not, or no hook is in place.
  [[nodiscard]] bool operator()(const Arg& arg) const { return call_ && call_(arg); }

 private:
  std::function<bool(const Arg&)> call_;
};
