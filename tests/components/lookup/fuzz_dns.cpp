// DNS answers of any length and content through the response decoder.
#include "components/lookup/ADnsQuery.h"
#include "tests/harness/fuzz_check.h"

int FuzzDnsResponse(const uint8_t* data, size_t size) {
  if (size > 65535) size = 65535;  // the largest message DNS carries
  const uint16_t id = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
  TADnsResponse r;
  if (!r.Decode(id, data, static_cast<int>(size))) return 0;
  // A record starts within the message and takes at least the root name and ten bytes.
  kvtest::FuzzCheck(static_cast<size_t>(r.Records().Count()) <= size / 11 + 1, "records in size");
  for (int i = 0; i < r.Records().Count(); ++i)
    kvtest::FuzzCheck(r.Records().Record(i)->Name.size() <= 1024, "owner name bounded");
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzDnsResponse(data, size);
}
#endif
