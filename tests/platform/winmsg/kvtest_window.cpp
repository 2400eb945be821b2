// A window of another program for the window-message tests: registers one window of the
// given class on a Qt event loop and writes every message it handles, one line each, to
// the events file.
//   kvtest-window CLASS EVENTS [--hang] [--handler-delay MS]
// --hang: the program never runs its event loop (a hung receiver).
// Results: WM_COPYDATA answers the sum of its bytes, anything else msg + wParam. The exit
// status is the event loop's (WM_QUIT's wParam).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/winmsg/winmsg.h"

using namespace platform::winmsg;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string cls = argv[1], events = argv[2];
  bool hang = false;
  int delay = 0;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--hang") hang = true;
    if (a == "--handler-delay" && i + 1 < argc) delay = std::atoi(argv[++i]);
  }
  // The signals that end a program take their default action, as in a desktop session,
  // whatever the test's caller left ignored (a shell's background job ignores SIGINT).
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
  QCoreApplication app(argc, argv);
  auto write = [&](const std::string& line) {
    int fd = ::open(events.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string l = line + "\n";
    (void)!::write(fd, l.data(), l.size());
    ::close(fd);
  };
  WindowEndpoint window(cls, [&](const Message& m) -> intptr_t {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (m.msg == WM_COPYDATA) {
      intptr_t sum = 0;
      for (uint8_t b : m.copyData) sum += b;
      write("copydata " + std::to_string(m.copyDataId) + " " + std::to_string(m.copyData.size()));
      return sum;
    }
    write("msg " + std::to_string(m.msg) + " " + std::to_string(m.wParam) + " " +
          std::to_string(m.lParam) + (m.posted ? " posted" : " sent"));
    return static_cast<intptr_t>(m.msg + m.wParam);
  });
  if (!window.isOpen()) return 3;
  if (hang) {
    for (;;) pause();
  }
  return app.exec();
}
