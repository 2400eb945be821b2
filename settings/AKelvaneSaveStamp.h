#pragma once
#include <cstdint>
#include <optional>

// Which save of the settings a reader has seen. Two saves within one TimeStamp step (two
// seconds) differ in the counter.
struct TAKelvaneSaveStamp {
  std::optional<int32_t> Time;
  std::optional<int32_t> Count;
  bool operator==(const TAKelvaneSaveStamp&) const = default;
};
