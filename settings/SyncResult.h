#pragma once
// One synchronization result: an answer or failure of a time source as it travels from
// whatever brought it (the client thread's query, the broadcast listener, the SNTP server's
// anycast answers) through the service's result handling, and as the service sends it to the
// windows showing it in a result record (settings/SyncResultRecord.h). The record carries the
// shown part; how the answer arrived stays in the service.
#include <cstdint>
#include <optional>
#include <string>

#include "components/time/ASntpData.h"
#include "platform/core/datetime.h"

struct TKelvaneSyncResult {
  // Success: the server's time, UTC; failure: the local time of the report; during an
  // approximation: the UTC time of the result that started it.
  platform::TDateTime DateTime = 0;
  std::string HostName;   // as asked; for broadcast and anycast answers the sender's address
  std::string HostAddr;   // dotted address that answered or was asked
  int32_t Mode = 0;       // protocol index
  int32_t ErrorCode = 0;  // 0 success, else a TAErrorStatus value
  std::string ErrorText;
  // Server time minus local clock, ms; during an approximation the part still to go. The
  // record holds it saturated to 32 bits.
  int64_t Diff = 0;
  bool Approximating = false;

  // How the answer arrived; the service's alone, no record carries it.
  std::optional<TASntpData> Data;  // the SNTP packet of an answer from the list or anycast
  // Monotonic milliseconds at which the answer arrived; 0 when not known (then the moment
  // it is handled stands in).
  int64_t ReceivedMono = 0;
  bool Forced = false;       // an answer of a cycle that was asked to set the clock
  bool Unsolicited = false;  // a broadcast, multicast or anycast answer
  bool Broadcast = false;    // a broadcast or multicast packet nobody asked for
  // For a packet nobody asked for: whether the path that took it had the packet's log lines
  // admitted by the bound of such lines. Its result's line follows that, so a packet counts
  // once in the bound. None: the result asks the bound itself.
  std::optional<bool> LinesAdmitted;
};
