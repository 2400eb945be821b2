// Time answers of any length.
#include <limits>

#include "components/time/ATimeClient.h"
#include "tests/components/time/fuzz_targets.h"

int FuzzTime(const uint8_t* data, size_t size) {
  TATimeClient client;
  int fired = 0;
  client.OnTime = [&](TATimeClient*) { ++fired; };
  client.CalcTime(data, static_cast<int>(size));
  FuzzCheck(!client.TimeValid() || size == 4, "exactly four bytes");
  FuzzCheck(fired == (client.TimeValid() ? 1 : 0), "OnTime once per accepted answer");
  if (client.TimeValid()) {
    FuzzCheck(client.TimeDiff() >= 0, "difference is a magnitude");
    FuzzCheck(client.RawTime() != 0 && client.RawTime() != 0xFFFFFFFFu, "no time is no time");
    int year = platform::unixMsToParts(platform::dateTimeToUnixMs(client.UtcTime())).year;
    FuzzCheck(year >= TATimeGate::EarliestYear() && year <= 2104,
              "from the year of the build to the end of the era rule");
  }
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzTime(data, size);
}
#endif
