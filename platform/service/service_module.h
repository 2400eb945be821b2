#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/scm/scm.h"

namespace platform::service {

// One service of the program (the class library's service module). The events run on the
// framework's service thread, except OnDestroy, which runs on the main thread after the event
// loop ended. An exception escaping an event fails that request and is written to the
// system log.
class ServiceModule {
 public:
  ServiceModule(std::string name, std::string displayName);
  virtual ~ServiceModule() = default;
  ServiceModule(const ServiceModule&) = delete;
  ServiceModule& operator=(const ServiceModule&) = delete;

  const std::string& name() const { return name_; }
  const std::string& displayName() const { return displayName_; }

  // The registration that the install switch writes (the class library's defaults).
  bool interactive = false;
  scm::StartType startType = scm::StartType::Auto;
  scm::ErrorControl errorControl = scm::ErrorControl::Normal;
  bool allowStop = true;
  bool allowPause = true;
  uint32_t waitHintMs = 5000;

  // Returns whether the service started; when it did not, it reports stopped and the
  // program ends.
  std::function<bool(ServiceModule& sender)> OnStart;
  // Returns whether the service stopped; when it did not, it stays running.
  std::function<bool(ServiceModule& sender)> OnStop;
  // Without a handler a pause or continue only changes the reported state.
  std::function<bool(ServiceModule& sender)> OnPause;
  std::function<bool(ServiceModule& sender)> OnContinue;
  // SIGHUP while the service runs (or is paused): reopen what it writes to (a log that was
  // rotated) and read its configuration again. Without a handler SIGHUP does nothing.
  std::function<void(ServiceModule& sender)> OnReload;
  // Once, at the end of run(), whatever the service did.
  std::function<void(ServiceModule& sender)> OnDestroy;

  // The state last reported.
  scm::ServiceState state() const { return state_.load(); }

 private:
  friend class ServiceApplication;
  std::string name_, displayName_;
  std::atomic<scm::ServiceState> state_{scm::ServiceState::Stopped};
};

}  // namespace platform::service
