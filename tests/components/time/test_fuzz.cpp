// Runs the decoders' fuzz targets over a bounded number of inputs: seeds of real answers,
// megabyte inputs, random bytes, and mutations of all, from a fixed seed so that a failure
// repeats, with the time and heap of each input bounded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "components/time/ATimeClient.h"
#include "tests/components/time/fuzz_targets.h"
#include "tests/harness/fuzz.h"

namespace {

using Bytes = kvtest::FuzzBytes;

Bytes FromText(const std::string& s) {
  return kvtest::FuzzText(s);
}

// The client reads at most a few hundred bytes of an answer.
void RunTarget(kvtest::FuzzTarget target, const std::vector<Bytes>& seeds,
               const std::vector<std::string>& dictionary, int runs, uint32_t seed) {
  kvtest::FuzzLimits limits;
  limits.largeInput = 512;
  kvtest::RunFuzzTarget(target, seeds, dictionary, runs, seed, limits);
}

Bytes SntpSeed(uint8_t head, uint8_t stratum) {
  Bytes b(48, 0);
  b[0] = head;
  b[1] = stratum;
  b[2] = 6;
  b[3] = 0xEC;
  int64_t t = 1'796'904'000'000LL;  // 2026-12-10
  TASntpData::EncodeTimestampMs(b.data(), 16, t - 60000);
  TASntpData::EncodeTimestampMs(b.data(), 24, t);
  TASntpData::EncodeTimestampMs(b.data(), 32, t + 5);
  TASntpData::EncodeTimestampMs(b.data(), 40, t + 6);
  b.insert(b.end(), {0, 0, 1, 0x9E, 0x5C, 0x2B, 0x10, 0});
  return b;
}

const std::vector<std::string> kTextWords = {
    " ",     "-",        ":",          ".",         ",",     ";",
    "+",     "dec",      "feb",        "Thursday,", "UTC",   "PST",
    "east",  "cest",     "z",          "2026",      "26",    "31",
    "12:00", "12:00:00", "00",         "9999",      "\r\n",  "UTC(NIST)",
    "*",     "61384",    "10.12.2026", "-0500",     "+0130", std::string(1, '\0')};

}  // namespace

TEST(DecoderFuzz, SntpPackets) {
  RunTarget(FuzzSntp,
            {SntpSeed(0x1C, 2), SntpSeed(0x24, 1), SntpSeed(0x25, 3), SntpSeed(0xDC, 0),
             SntpSeed(0x1B, 16), Bytes(48, 0), Bytes(48, 0xFF)},
            {"\x1c", "\x24", "\x25", "\x80", "\x00\x00\x00\x00", "\xff\xff\xff\xff"}, 60000, 4330);
}

TEST(DecoderFuzz, TimeAnswers) {
  RunTarget(FuzzTime,
            {Bytes{0xEE, 0xC5, 0x12, 0xC0}, Bytes{0, 0, 0, 0}, Bytes{0x7F, 0xFF, 0xFF, 0xFF}},
            {"\x80", "\xff"}, 20000, 868);
}

TEST(DecoderFuzz, DaytimeAnswers) {
  RunTarget(FuzzDaytime,
            {FromText("10 DEC 2026 14:05:09 UTC\r\n"),
             FromText("Thursday, December 10, 2026 12:00:00-PST"),
             FromText("Thu Dec 10 12:00:00 2026"), FromText("10.12.2026 12:00:00"),
             FromText("10 dec 26 12:00:00 -0500"), FromText("Thu, 10 Dec 2026 12:00 +0130")},
            kTextWords, 40000, 867);
}

TEST(DecoderFuzz, NistAnswers) {
  RunTarget(FuzzNist,
            {FromText("\n61384 26-12-10 12:00:00 00 0 0 50.0 UTC(NIST) *\n"),
             FromText("61384 26-12-10 12:00:00"), FromText("61384 1999-12-31 23:59:59 00 0 0 0 x")},
            kTextWords, 40000, 1361);
}
