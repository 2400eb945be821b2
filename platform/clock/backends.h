#pragma once
// The two ways to reach the system time; clock.cpp picks one per process.
#include <memory>
#include <string>

#include "platform/clock/clock.h"

namespace platform::clockdetail {

// Machine time from CLOCK_REALTIME in Unix milliseconds, rounded to the nearest.
int64_t machineNowMs();
int64_t machineNowUs();  // truncated to the microsecond

}  // namespace platform::clockdetail
