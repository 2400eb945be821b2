#pragma once
// The start and error-control flags of a service as the service handler installs it, and a
// set of them.
#include <cstdint>
#include <initializer_list>

enum TAServiceFlag : uint8_t {
  sfAutoStart = 0,
  sfDisabled = 1,
  sfErrorIgnore = 2,
  sfErrorCritical = 3,
  sfErrorSevere = 4,
  sfInteractive = 5,
};

// A set of TAServiceFlag, one bit a flag.
class TAServiceFlags {
 public:
  constexpr TAServiceFlags() = default;
  constexpr TAServiceFlags(std::initializer_list<TAServiceFlag> flags) {
    for (TAServiceFlag f : flags) Include(f);
  }
  constexpr bool Contains(TAServiceFlag f) const { return bits_ & (1u << f); }
  constexpr void Include(TAServiceFlag f) { bits_ |= uint8_t(1u << f); }
  constexpr void Exclude(TAServiceFlag f) { bits_ &= uint8_t(~(1u << f)); }
  constexpr uint8_t Bits() const { return bits_; }
  friend constexpr bool operator==(TAServiceFlags, TAServiceFlags) = default;

 private:
  uint8_t bits_ = 0;
};
