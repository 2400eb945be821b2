#pragma once
// The one judgement of every time that reaches this computer, whichever socket or protocol
// brought it: an answer to a query of any protocol, an anycast answer, a broadcast heard by
// the time client's listener or by the SNTP server's listening socket. Each of them asks
// Judge before anything is decided on the time, so a rule cannot hold on one path and be
// missed on another.
//
// Judge reports by its result: trNone for a time that may be used, else the first rule the
// time breaks. It has no state of its own; what it must know of this computer (the broadcasts
// it sent itself) the caller hands in.
#include <cstdint>
#include <functional>
#include <string>

#include "components/time/ASntpData.h"

enum TATimeRefusal : uint8_t {
  trNone,            // the time may be used
  trMalformed,       // SNTP: not 48 bytes, not the mode expected, a version outside 1 to 4
  trUnsynchronized,  // SNTP: leap indicator 3, the server's clock is not set
  trKissCode,        // SNTP: stratum 0, the server tells us to go away
  trStratum,         // SNTP: stratum above 15
  trZeroStamp,       // SNTP: no transmit time, or an answer without the time our request came
  trNotOurRequest,   // SNTP answer: it does not echo our request's transmit time
  trOutsideEra,      // a time before the year of this build or beyond the era rule's reach
  trOwnBroadcast,    // SNTP broadcast: one this computer sent, back from the network
  trContradictory,   // SNTP answer: its stamps contradict each other or the round trip
  trClientRequest,   // SNTP, where a broadcast is heard: a client's request, well formed
};

// What arrived. Time, Daytime and NIST answers give the time they name; SNTP the packet.
struct TATimeSample {
  int64_t UtcMs = 0;       // Unix ms UTC; for SNTP read from the packet instead
  int64_t TimeCount = -1;  // Time: the 32-bit count as received
  const unsigned char* Packet = nullptr;
  int Length = 0;
  TASntpMode Mode = smServer;  // smServer for an answer, smBroadcast for a broadcast
  // An answer: the transmit time of our request, 8 bytes as sent, which it must echo.
  const unsigned char* RequestTransmit = nullptr;
  // An answer: when it arrived (Unix us of our clock, as the request's stamp), 0 when unknown.
  int64_t ArrivalUs = 0;
};

class TATimeGate {
 public:
  // Tells a broadcast this computer sent by its transmit time (Unix ms).
  using TOwnBroadcast = std::function<bool(int64_t TransmitUnixMs)>;

  static TATimeRefusal Judge(const TATimeSample& Sample, const TOwnBroadcast& OwnBroadcast = {});

  // The earliest year a time may name: the year this program was built. No clock set by it
  // is older than that.
  static int EarliestYear();
  // How many years from the start of EarliestYear a time may lie: what a 32-bit count of
  // seconds can tell apart on either side of its era seam.
  static constexpr int PlausibleYears = 68;
  // Whether a time (Unix ms) lies in [EarliestYear, EarliestYear + PlausibleYears).
  static bool Plausible(int64_t UtcMs);

  // A short name of each refusal, for the log and the tests.
  static const char* RefusalName(TATimeRefusal Refusal);
  // What the log says of a broadcast the gate refused, on every path that hears one (the
  // client's listener, the SNTP server's socket): "Broadcast refused: stratum above 15". A
  // client's request is no broadcast: it is said to go unanswered, as it does where only a
  // listener hears the port.
  static std::string RefusedBroadcastText(TATimeRefusal Refusal);
};
