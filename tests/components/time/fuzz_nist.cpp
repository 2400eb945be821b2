// NIST answers: any text.
#include <string>

#include "components/time/ATimeClient.h"
#include "tests/components/time/fuzz_targets.h"

int FuzzNist(const uint8_t* data, size_t size) {
  TATimeClient client;
  client.CalcNist(std::string(reinterpret_cast<const char*>(data), size));
  FuzzCheck(client.ReceivedText().size() == size, "text kept as received");
  if (client.TimeValid()) {
    FuzzCheck(client.ServerTimeZone() == 0, "NIST is UTC");
    int year = platform::unixMsToParts(platform::dateTimeToUnixMs(client.UtcTime())).year;
    FuzzCheck(year > 100 && year < 10000, "year in range");
  }
  TATimeClient bytes;
  bytes.CalcNist(data, static_cast<int>(size));
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzNist(data, size);
}
#endif
