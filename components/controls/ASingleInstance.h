#pragma once
// Lets one copy of a program run. The first copy holds a named mutex named with the
// application's title and a window that later copies find; a second copy fires OnAlreadyOpen,
// brings the first copy's main window to the front (restored when it was minimized), keeps its
// own main form from being shown and ends its event loop.
#include <QObject>
#include <functional>
#include <memory>
#include <string>

namespace platform::winmsg {
class NamedMutex;
class WindowEndpoint;
}  // namespace platform::winmsg

class TASingleInstance : public QObject {
 public:
  using TNotifyEvent = std::function<void(QObject* Sender)>;

  explicit TASingleInstance(QObject* owner = nullptr);
  ~TASingleInstance() override;

  bool UsePreviousInstance = true;
  TNotifyEvent OnAlreadyOpen;

  // After the program has set the component up (before its event loop runs): guards.
  void Loaded();
  // This copy found another one and is ending.
  bool Terminated() const { return terminated_; }
  // The lock or the window could not be had at all (not: another copy holds it); ErrorText says
  // why, naming the file and the cause. The program is to say so and end as failed: no copy is
  // known to run.
  bool Failed() const { return !errorText_.empty(); }
  const std::string& ErrorText() const { return errorText_; }
  // The message the first copy's window takes to come to the front.
  static constexpr uint32_t kShowInstance = 0x0400 + 0x5349;
  static std::string WindowClass();

 private:
  std::unique_ptr<platform::winmsg::NamedMutex> mutex_;
  std::unique_ptr<platform::winmsg::WindowEndpoint> window_;
  bool terminated_ = false;
  std::string errorText_;
};
