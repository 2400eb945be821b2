/*
 * Forwards each call of the clock-adjust result handling to the service it was built with, except
 * SetApproxTimer, which goes to the timer given by SetTimer. timer_ starts null, so SetTimer has
 * to come before the first SetApproxTimer.
 */
#include "service/KelvaneServiceAdjustHost.h"

#include "service/KelvaneService.h"

std::shared_ptr<const TAKelvaneSettings> TKelvaneServiceAdjustHost::AdjustSettings() {
  return service_.SettingsInForce();
}

void TKelvaneServiceAdjustHost::StoreStatus(const TAKelvaneClockStatus& Status) {
  std::string why;
  // The status writes itself, and the outcome and any reason it gives are both handed to the
  // service to report.
  const bool saved = Status.WriteStatus(&why);
  service_.ReportStatusSave(saved, why);
}

void TKelvaneServiceAdjustHost::NotifyWindows(const TKelvaneSyncResult& Notice) {
  service_.NotifyWindows(Notice);
}

void TKelvaneServiceAdjustHost::LogClient(int Level, const std::string& Service,
                                          const std::string& Host, const std::string& Topic,
                                          const std::string& Text) {
  service_.LogClient(Level, Service, Host, Topic, Text);
}

void TKelvaneServiceAdjustHost::SetApproxTimer(bool Enabled) {
  timer_->SetEnabled(Enabled);
}

bool TKelvaneServiceAdjustHost::AdmitLine(const std::string& Sender) {
  return service_.AdmitResultLine(Sender);
}

void TKelvaneServiceAdjustHost::WalkEnded(const TKelvaneWalkEnd& End) {
  service_.WalkEnded(End);
}
