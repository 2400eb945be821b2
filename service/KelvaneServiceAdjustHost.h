#pragma once
// The result handling's view of the service: its settings of the moment, the clock status it
// saves, the windows it tells, its client log and the approximation timer.
#include <memory>
#include <string>

#include "service/sync/ClockAdjust.h"

class TKelvaneService;

class TKelvaneServiceAdjustHost final : public TKelvaneAdjustHost {
 public:
  explicit TKelvaneServiceAdjustHost(TKelvaneService& Service) : service_(Service) {}
  std::shared_ptr<const TAKelvaneSettings> AdjustSettings() override;
  void StoreStatus(const TAKelvaneClockStatus& Status) override;
  void NotifyWindows(const TKelvaneSyncResult& Notice) override;
  void LogClient(int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text) override;
  void SetApproxTimer(bool Enabled) override;
  bool AdmitLine(const std::string& Sender) override;
  void WalkEnded(const TKelvaneWalkEnd& End) override;
  void SetTimer(TKelvaneApproxTimer* Timer) { timer_ = Timer; }

 private:
  TKelvaneService& service_;
  TKelvaneApproxTimer* timer_ = nullptr;
};
