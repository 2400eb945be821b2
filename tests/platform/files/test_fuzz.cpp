// The INI reader under generated and mutated files, with time and heap per input bounded.
#include <gtest/gtest.h>

#include "tests/harness/fuzz.h"

int FuzzIniReader(const uint8_t* data, size_t size);

TEST(IniFuzz, Files) {
  using kvtest::FuzzText;
  kvtest::FuzzLimits limits;
  limits.heapPerByte = 128;  // a file of empty lines holds a line record per byte
  kvtest::RunFuzzTarget(
      FuzzIniReader,
      {FuzzText("; host file\n[SNTP]\npool.ntp.org=Pool;;\n  spaced = \"quoted\" \n\n[NIST]\n"
                "time.nist.gov=NIST, Gaithersburg;US;MD\n[sntp]\nx=1\n"),
       FuzzText("\xEF\xBB\xBF[Form]\r\nCaption=Gr\xF6\xDF"
                "e\r\n=novalue\r\nbare\r\n"),
       kvtest::FuzzBytes(4096, 0)},  // a stream of zero bytes
      {"[", "]", "=", ";", "\n", "\r\n", "[SNTP]\n", "k=v\n", "\"", "'", " "}, 20000, 3120, limits);
}
