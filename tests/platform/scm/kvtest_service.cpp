// A small service for the service-control tests, built on the service framework with a Qt
// event loop, like the real service program. It writes what happens to it, one line an event,
// to $KELVANE_ROOT/<name>.events.
//   --name NAME         service name (default KvTestSvc)
//   --fail-start        OnStart reports failure
//   --start-delay MS    OnStart takes this long
//   --stop-delay MS     OnStop takes this long
//   --refuse-stop       OnStop reports that it did not stop
//   --destroy-delay MS  OnDestroy takes this long
//   --throw-start       OnStart throws
//   --exit-delay MS     after the framework has returned, the program's exit work takes this
//                       long ("returned" marks its start)
//   --early-signals N   takes the signals at the program's first moment, then raises SIGHUP N
//                       times and one SIGTERM before anything else runs
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/service/service.h"

namespace {

std::string eventsFile;
std::thread::id mainThread;

void event(const std::string& what) {
  std::string line = what + (std::this_thread::get_id() == mainThread ? " main" : " other") + "\n";
  int fd = ::open(eventsFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  mainThread = std::this_thread::get_id();
  std::string name = "KvTestSvc";
  bool failStart = false, refuseStop = false, throwStart = false;
  int startDelay = 0, stopDelay = 0, destroyDelay = 0, exitDelay = 0, earlySignals = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--name" && i + 1 < argc)
      name = argv[++i];
    else if (a == "--fail-start")
      failStart = true;
    else if (a == "--refuse-stop")
      refuseStop = true;
    else if (a == "--throw-start")
      throwStart = true;
    else if (a == "--start-delay" && i + 1 < argc)
      startDelay = std::atoi(argv[++i]);
    else if (a == "--stop-delay" && i + 1 < argc)
      stopDelay = std::atoi(argv[++i]);
    else if (a == "--destroy-delay" && i + 1 < argc)
      destroyDelay = std::atoi(argv[++i]);
    else if (a == "--exit-delay" && i + 1 < argc)
      exitDelay = std::atoi(argv[++i]);
    else if (a == "--early-signals" && i + 1 < argc)
      earlySignals = std::atoi(argv[++i]);
  }
  if (earlySignals >= 0) {
    platform::service::takeSignalsEarly();
    for (int i = 0; i < earlySignals; ++i) raise(SIGHUP);
    raise(SIGTERM);
  }
  const char* root = std::getenv("KELVANE_ROOT");
  eventsFile = std::string(root ? root : "/tmp") + "/" + name + ".events";

  QCoreApplication app(argc, argv);
  platform::service::ServiceModule svc(name, "Kelvane test service");
  svc.interactive = true;
  svc.OnStart = [&](platform::service::ServiceModule&) {
    event("start");
    std::this_thread::sleep_for(std::chrono::milliseconds(startDelay));
    if (throwStart) throw std::runtime_error("start refused by test");
    return !failStart;
  };
  svc.OnStop = [&](platform::service::ServiceModule&) {
    event("stop");
    std::this_thread::sleep_for(std::chrono::milliseconds(stopDelay));
    return !refuseStop;
  };
  svc.OnPause = [&](platform::service::ServiceModule&) {
    event("pause");
    return true;
  };
  svc.OnContinue = [&](platform::service::ServiceModule&) {
    event("continue");
    return true;
  };
  svc.OnReload = [&](platform::service::ServiceModule&) { event("reload"); };
  svc.OnDestroy = [&](platform::service::ServiceModule&) {
    event("destroy");
    std::this_thread::sleep_for(std::chrono::milliseconds(destroyDelay));
  };
  QTimer::singleShot(0, [] { event("loop"); });

  platform::service::ServiceApplication application(svc);
  int rc = application.run(argc, argv);
  if (exitDelay > 0) {
    event("returned");
    std::this_thread::sleep_for(std::chrono::milliseconds(exitDelay));
  }
  event("exit " + std::to_string(rc));
  return rc;
}
