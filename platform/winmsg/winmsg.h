#pragma once
// Window messages and named mutexes between the programs, as the platform's FindWindow,
// EnumWindows, SendMessage, PostMessage, WM_COPYDATA and CreateMutex give them. A top-level
// window of a class is an endpoint: a Unix socket in the runtime folder's "windows/", named
// by class and process, that the program registers with WindowEndpoint. Messages arrive on
// the receiving program's event-loop thread (or where a test pumps them). A receiver takes
// messages only from root and its own user and checks every size; a sender never waits
// longer than its timeout, so a hung receiver cannot stall it. A named mutex is a lock file
// in the runtime folder, released by the system when its process dies.
//
// Failures: a false, null or empty result, with the platform's error code in lastError() of
// the calling thread; nothing here throws.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/winmsg/message.h"
#include "platform/winmsg/named_mutex.h"
#include "platform/winmsg/window.h"
#include "platform/winmsg/window_endpoint.h"

namespace platform::winmsg {

// Message numbers, as the platform gives them.
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUERYENDSESSION = 0x0011;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_WININICHANGE = 0x001A;
inline constexpr uint32_t WM_COPYDATA = 0x004A;
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_ACTIVATEPANEL = WM_USER + 777;  // 1801

// The platform's error codes these calls report (lastError()).
namespace error {
inline constexpr int Success = 0;
inline constexpr int AccessDenied = 5;  // the receiver refused the sender
inline constexpr int InvalidParameter = 87;
inline constexpr int AlreadyExists = 183;         // a named mutex some process already holds
inline constexpr int InvalidWindowHandle = 1400;  // no such window (any more)
inline constexpr int Timeout = 1460;              // the receiver did not answer in time
inline constexpr int NotEnoughQuota = 1816;       // the receiver's queue is full
}  // namespace error

// The calling thread's last error from these calls.
int lastError();

// Largest WM_COPYDATA payload a receiver takes.
inline constexpr std::size_t kMaxCopyData = 64 * 1024;
// Default bound of SendMessage (SendMessageTimeout with SMTO_ABORTIFHUNG in spirit).
inline constexpr std::chrono::milliseconds kSendTimeout{5000};

// FindWindow(className, nullptr): the most recently registered live window of the class
// (compared case-insensitively) that this process may send to (all for root, else its own
// user's); nullopt when there is none. Endpoints of dead processes are removed on the way.
std::optional<Window> findWindow(const std::string& className);
// EnumWindows: every such window, most recent first; the callback returns false to stop.
void enumWindows(const std::function<bool(const Window&)>& callback);
std::vector<Window> windows();
// IsWindow.
bool isWindow(const Window& window);

// SendMessage with a bound: returns after the receiver handled the message, with its result
// in *result; false on timeout, refusal or a window that is gone (lastError says which).
bool sendMessage(const Window& window, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                 intptr_t* result = nullptr, std::chrono::milliseconds timeout = kSendTimeout);
// SendMessage(WM_COPYDATA) with a COPYDATASTRUCT of dwData and the bytes data[0..size);
// more than kMaxCopyData bytes fail with InvalidParameter.
bool sendCopyData(const Window& window, uintptr_t wParam, uintptr_t dwData, const void* data,
                  std::size_t size, intptr_t* result = nullptr,
                  std::chrono::milliseconds timeout = kSendTimeout);
// PostMessage: queues the message and returns at once; the receiver handles it later.
bool postMessage(const Window& window, uint32_t msg, uintptr_t wParam, intptr_t lParam);

}  // namespace platform::winmsg
