// Message files of any content through the loader, then every part's data read back.
#include <unistd.h>

#include "components/mail/ARfc822Message.h"
#include "tests/harness/fuzz_check.h"

int FuzzMessageFile(const uint8_t* data, size_t size) {
  const int fd = kvtest::FuzzMemoryFile(data, size);
  if (fd < 0) return 0;
  TARfc822Message m;
  m.LoadFromHandle(fd);
  kvtest::FuzzCheck(size_t(m.Recipients().Count()) <= size, "a recipient per byte at most");
  kvtest::FuzzCheck(size_t(m.BodyStructure().Count()) <= size + 1, "a part per byte at most");
  char buffer[4096];
  for (int i = 0; i < m.BodyStructure().Count(); ++i) {
    size_t total = 0;
    for (int n; (n = m.BodyStructure().Items(i)->ReadData(fd, buffer, sizeof buffer)) > 0;)
      total += size_t(n);
    kvtest::FuzzCheck(total <= size, "a part's data lies within the file");
  }
  m.Header();  // builds the fields from what was loaded
  close(fd);
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzMessageFile(data, size);
}
#endif
