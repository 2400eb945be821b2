#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "settings/AKelvaneClockStatus.h"
#include "settings/AKelvaneSettings.h"
#include "settings/SyncResult.h"

// How an approximation ended that ran to its answer's time or stopped on a failure: the
// walk's own outcome, told once (a newer answer that takes the walk over tells both).
struct TKelvaneWalkEnd {
  TKelvaneSyncResult Origin;  // the answer walked towards
  int64_t Diff = 0;           // ms walked off when it arrived; ms still to go when it stopped
  int64_t StepMs = 0;         // ms a full tick moved, unsigned
  std::string Error;          // empty when the walk arrived; why it stopped otherwise
};

// What the adjustment needs from the service.
class TKelvaneAdjustHost {
 public:
  virtual ~TKelvaneAdjustHost() = default;
  // The settings in force at this moment: a save that landed since the service last loaded
  // counts, so that a result is judged by the settings in force when it arrives.
  virtual std::shared_ptr<const TAKelvaneSettings> AdjustSettings() = 0;
  // Stores the status in the registry.
  virtual void StoreStatus(const TAKelvaneClockStatus& Status) = 0;
  virtual void NotifyWindows(const TKelvaneSyncResult& Notice) = 0;
  virtual void LogClient(int Level, const std::string& Service, const std::string& Host,
                         const std::string& Topic, const std::string& Text) = 0;
  // Starts or stops the 500 ms ticks that call ApproximationStep.
  virtual void SetApproxTimer(bool Enabled) = 0;
  // An approximation arrived, or a tick of it could not move the clock. Called with the
  // adjustment's lock held: it may queue, never call back.
  virtual void WalkEnded(const TKelvaneWalkEnd& End) { (void)End; }
  // Whether the line about one more result from Sender nobody asked for and not applied may
  // be written now: such results come as fast as a sender likes.
  virtual bool AdmitLine(const std::string& Sender) {
    (void)Sender;
    return true;
  }
};
