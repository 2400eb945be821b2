#pragma once
// The service module: the service "KelvaneSync" as the service framework sees it (its name,
// its registration and its start, stop and destroy handlers), owning the one TKelvaneService
// that does the work.
#include <memory>

#include "platform/service.h"
#include "service/KelvaneService.h"

class TKelvaneSync : public platform::service::Service {
 public:
  TKelvaneSync();
  ~TKelvaneSync() override;

  // The service object, created with the module and freed with it.
  TKelvaneService* Service() const { return service_.get(); }

  bool ServiceStart(platform::service::Service& Sender);
  bool ServiceStop(platform::service::Service& Sender);
  void ServiceDestroy(platform::service::Service& Sender);

 private:
  std::unique_ptr<TKelvaneService> service_;
};

// The program entry: runs the service application with the module; returns the exit status.
int KelvaneSyncMain(int argc, char** argv);
