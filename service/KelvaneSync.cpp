#include "service/KelvaneSync.h"

#include <malloc.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "service/log/KelvaneLog.h"

TKelvaneSync::TKelvaneSync() : platform::service::ServiceModule("KelvaneSync", "Kelvane") {
  interactive = true;
  OnStart = [this](platform::service::ServiceModule& s) { return ServiceStart(s); };
  OnStop = [this](platform::service::ServiceModule& s) { return ServiceStop(s); };
  OnDestroy = [this](platform::service::ServiceModule& s) { ServiceDestroy(s); };
  // SIGHUP, as an operator rotating the logs sends it: the log files are opened afresh at
  // once, and the settings are read again at the next once-a-second poll.
  OnReload = [this](platform::service::ServiceModule&) {
    kelvane::ReopenLogFiles();
    service_->RequestReload();
  };
  service_ = std::make_unique<TKelvaneService>(this);
}

TKelvaneSync::~TKelvaneSync() = default;

bool TKelvaneSync::ServiceStart(platform::service::ServiceModule&) {
  return service_->Start(true);
}

bool TKelvaneSync::ServiceStop(platform::service::ServiceModule&) {
  service_->Stop();
  return true;
}

void TKelvaneSync::ServiceDestroy(platform::service::ServiceModule&) {
  service_->Stop();
}

int KelvaneSyncMain(int argc, char** argv) {
  // Before anything that takes time: a log rotation's SIGHUP may come as soon as the manager
  // has written down our process.
  platform::service::takeSignalsEarly();
  // The service runs a score of threads for good and one more for each TCP request being
  // served, and the C library would give each thread that allocates an arena of its own
  // (up to eight a processor) whose pages it keeps: so the memory would grow with the most
  // requests a peer ever had served at once. Two arenas serve all threads; the servers'
  // answers allocate little, so they hardly wait for each other.
  mallopt(M_ARENA_MAX, 2);
  try {
    QCoreApplication app(argc, argv);
    const auto line = platform::service::parseCommandLine(argc, argv);
    // In the foreground the log is shown on the terminal as it is written.
    kelvane::SetLogEcho(line.mode == platform::service::CommandLine::Mode::Foreground);
    auto module = std::make_unique<TKelvaneSync>();
    platform::service::ServiceApplication application(*module);
    const int status = application.run(argc, argv);
    // A thread that did not end in time still uses the service object: end the process
    // here rather than free what it works on.
    if (!module->Service()->ThreadsEnded()) {
      std::fflush(nullptr);
      std::_Exit(status);
    }
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "KelvaneSync: %s\n", e.what());
    return 1;
  }
}
