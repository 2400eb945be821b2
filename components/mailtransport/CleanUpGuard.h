#pragma once

namespace mail {

// Runs the owner's clean-up when it is destroyed. Declared before the client's socket, it
// runs once the socket and its worker are gone.
template <class O, void (O::*CleanUp)()>
struct CleanUpGuard {
  O* owner;
  ~CleanUpGuard() { (owner->*CleanUp)(); }
};

}  // namespace mail
