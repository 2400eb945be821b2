#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/winmsg/message.h"
#include "platform/winmsg/window.h"

namespace platform::winmsg {

// A top-level window of a class in this process (CreateWindow of a registered class, as far
// as other programs can see it). The handler runs on the delivering thread and returns the
// message's result. WM_QUIT reaches the handler too; with QtEventLoop delivery it then ends
// the event loop (QCoreApplication::exit with wParam), as a quit message ends a message loop.
class WindowEndpoint {
 public:
  using Handler = std::function<intptr_t(const Message&)>;
  enum class Delivery {
    QtEventLoop,  // the Qt event loop of the constructing thread delivers (QSocketNotifier)
    Manual,       // the owner calls pump()
  };
  WindowEndpoint(const std::string& className, Handler handler,
                 Delivery delivery = Delivery::QtEventLoop);
  ~WindowEndpoint();  // the window goes: senders waiting on it get InvalidWindowHandle
  WindowEndpoint(const WindowEndpoint&) = delete;
  WindowEndpoint& operator=(const WindowEndpoint&) = delete;

  // False when the endpoint could not be created (lastError()/errorText() say why).
  bool isOpen() const;
  std::string errorText() const;
  Window window() const;

  // Manual delivery: waits up to timeout for messages, handles every one that arrived and
  // returns how many were handled.
  int pump(std::chrono::milliseconds timeout);
  // A WM_QUIT has been handled.
  bool quitReceived() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace platform::winmsg
