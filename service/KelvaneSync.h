#pragma once
// The service module: the service "KelvaneSync" as the service framework sees it (its name,
// its registration and its start, stop and destroy handlers), owning the one TKelvaneService
// that does the work.
#include <memory>

#include "platform/service/service.h"
#include "service/KelvaneService.h"

class TKelvaneSync : public platform::service::ServiceModule {
 public:
  TKelvaneSync();
  ~TKelvaneSync() override;

  // The service object, created with the module and freed with it.
  TKelvaneService* Service() const { return service_.get(); }

  bool ServiceStart(platform::service::ServiceModule& Sender);
  bool ServiceStop(platform::service::ServiceModule& Sender);
  void ServiceDestroy(platform::service::ServiceModule& Sender);

 private:
  std::unique_ptr<TKelvaneService> service_;
};

// The program entry: runs the service application with the module; returns the exit status.
int KelvaneSyncMain(int argc, char** argv);
