#pragma once
#include <cstdint>
#include <vector>

namespace platform::winmsg {

// One message as the receiving window's handler sees it.
struct Message {
  uint32_t msg = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;  // for WM_COPYDATA: 0 (the data is below)
  // WM_COPYDATA only: COPYDATASTRUCT.dwData and the bytes it points to.
  uintptr_t copyDataId = 0;
  std::vector<uint8_t> copyData;
  bool posted = false;  // PostMessage: nobody waits for the result
  int senderPid = 0;
  unsigned senderUid = 0;
};

}  // namespace platform::winmsg
