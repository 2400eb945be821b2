#pragma once
#include <cstdint>
#include <string>

namespace platform::winmsg {

// A window handle: the endpoint of one registered window. A default one is null.
struct Window {
  std::string className;
  int pid = 0;
  uint32_t id = 0;  // tells several windows of one process apart
  explicit operator bool() const { return pid != 0; }
  bool operator==(const Window& o) const {
    return pid == o.pid && id == o.id && className == o.className;
  }
};

}  // namespace platform::winmsg
