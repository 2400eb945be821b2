// Daytime answers: any text, also with zero bytes and control characters.
#include <string>

#include "components/time/ATimeClient.h"
#include "tests/components/time/fuzz_targets.h"

int FuzzDaytime(const uint8_t* data, size_t size) {
  TATimeClient client;
  if (size > 0) client.SetPresetTimeZone(static_cast<int8_t>(data[0]) * 15);
  client.CalcDayTime(data, static_cast<int>(size));
  if (client.TimeValid()) {
    FuzzCheck(client.TimeDiff() >= 0, "difference is a magnitude");
    FuzzCheck(client.ServerTimeZone() > -24 * 60 && client.ServerTimeZone() < 24 * 60,
              "zone within a day");
    int year = platform::unixMsToParts(platform::dateTimeToUnixMs(client.UtcTime())).year;
    FuzzCheck(year >= 99 && year <= 3000, "year in range");
  }
  TATimeClient text;
  text.CalcDayTime(std::string(reinterpret_cast<const char*>(data), size));
  FuzzCheck(text.ReceivedText().size() == size, "text kept as received");
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzDaytime(data, size);
}
#endif
