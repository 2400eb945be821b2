// SNTP packets of any length and content, through the packet decoder and the client's.
#include <cstring>
#include <string>

#include "components/time/ATimeClient.h"
#include "tests/components/time/fuzz_targets.h"

int FuzzSntp(const uint8_t* data, size_t size) {
  // The packet decoder reads exactly 48 bytes; shorter input is zero-padded.
  unsigned char packet[48] = {};
  if (size > 0) std::memcpy(packet, data, size < 48 ? size : 48);
  int64_t arrival = 0;
  if (size >= 56) std::memcpy(&arrival, data + 48, 8);
  arrival %= int64_t{1} << 46;  // within a few thousand years of 1970

  TASntpData d;
  bool accepted = d.Decode(packet, arrival);
  FuzzCheck(accepted == ((packet[0] & 7) == 4 || (packet[0] & 7) == 5), "mode decides");
  if (accepted) {
    FuzzCheck(d.DateTimeMs() == arrival + d.LocalClockOffset(), "server time");
    FuzzCheck(d.RefID().find('\n') == std::string::npos, "reference id on one line");
    if (d.Mode() == smBroadcast) FuzzCheck(d.RoundTripDelay() == 0, "broadcast delay");
  }

  // The client's decoder: unsolicited, so nothing may be accepted as a reply.
  TATimeClient client;
  client.CalcSntp(data, static_cast<int>(size));
  FuzzCheck(!client.TimeValid() || size == 48, "only 48 bytes");
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzSntp(data, size);
}
#endif
