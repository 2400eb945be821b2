#pragma once
#include <memory>
#include <string>

#include "settings/AKelvaneClockStatus.h"
#include "settings/AKelvaneSettings.h"
#include "settings/SyncResult.h"

// What the adjustment needs from the service.
class TKelvaneAdjustHost {
 public:
  virtual ~TKelvaneAdjustHost() = default;
  virtual std::shared_ptr<const TAKelvaneSettings> AdjustSettings() = 0;
  // Stores the status in the registry.
  virtual void StoreStatus(const TAKelvaneClockStatus& Status) = 0;
  virtual void NotifyWindows(const TKelvaneSyncResult& Notice) = 0;
  virtual void LogClient(int Level, const std::string& Service, const std::string& Host,
                         const std::string& Topic, const std::string& Text) = 0;
  // Starts or stops the 500 ms ticks that call ApproximationStep.
  virtual void SetApproxTimer(bool Enabled) = 0;
  // Whether the line about one more result from Sender nobody asked for and not applied may
  // be written now: such results come as fast as a sender likes.
  virtual bool AdmitLine(const std::string& Sender) {
    (void)Sender;
    return true;
  }
};
