// Time answers of any length.
#include <limits>

#include "components/time/ATimeClient.h"
#include "tests/components/time/fuzz_targets.h"

int FuzzTime(const uint8_t* data, size_t size) {
  TATimeClient client;
  int fired = 0;
  client.OnTime = [&](TATimeClient*) { ++fired; };
  client.CalcTime(data, static_cast<int>(size));
  FuzzCheck(client.TimeValid() == (size == 4), "exactly four bytes");
  FuzzCheck(fired == (size == 4 ? 1 : 0), "OnTime once per accepted answer");
  if (client.TimeValid()) {
    FuzzCheck(client.TimeDiff() >= 0, "difference is a magnitude");
    int year = platform::unixMsToParts(platform::dateTimeToUnixMs(client.UtcTime())).year;
    FuzzCheck(year >= 1968 && year <= 2104, "within the two eras");
  }
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzTime(data, size);
}
#endif
