// Runs the decoders' fuzz targets over a bounded number of inputs: seeds of real answers,
// random bytes, and mutations of both, from a fixed seed so that a failure repeats.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "components/time/ATimeClient.h"
#include "tests/components/time/fuzz_targets.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Target = int (*)(const uint8_t*, size_t);

Bytes FromText(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

class Mutator {
 public:
  Mutator(uint32_t seed, std::vector<std::string> dictionary)
      : rng_(seed), dictionary_(std::move(dictionary)) {}

  Bytes Next(const std::vector<Bytes>& seeds) {
    Bytes b;
    int kind = Pick(10);
    if (kind == 0) {
      b.resize(Pick(80));
      for (auto& x : b) x = static_cast<uint8_t>(Pick(256));
      return b;
    }
    b = seeds[Pick(static_cast<int>(seeds.size()))];
    int rounds = 1 + Pick(6);
    for (int i = 0; i < rounds; ++i) Mutate(b, seeds);
    return b;
  }

 private:
  int Pick(int n) { return n <= 0 ? 0 : static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  void Mutate(Bytes& b, const std::vector<Bytes>& seeds) {
    switch (Pick(8)) {
      case 0:  // flip a bit
        if (!b.empty()) b[Pick(b.size())] ^= static_cast<uint8_t>(1u << Pick(8));
        break;
      case 1:  // set a byte to an interesting value
        if (!b.empty()) {
          static const uint8_t interesting[] = {0,   1,   0x7F, 0x80, 0xFF, ' ',  '-',  ':', '.',
                                                '+', '0', '9',  '\n', '\r', 0x24, 0x1C, 0x1D};
          b[Pick(b.size())] = interesting[Pick(sizeof interesting)];
        }
        break;
      case 2:  // delete a range
        if (!b.empty()) {
          size_t at = Pick(b.size());
          size_t n = 1 + Pick(std::min<int>(8, b.size() - at));
          b.erase(b.begin() + at, b.begin() + std::min(b.size(), at + n));
        }
        break;
      case 3:  // insert a dictionary word
        if (!dictionary_.empty()) {
          const std::string& w = dictionary_[Pick(dictionary_.size())];
          b.insert(b.begin() + Pick(b.size() + 1), w.begin(), w.end());
        }
        break;
      case 4:  // repeat a run of digits
        b.insert(b.begin() + Pick(b.size() + 1), 1 + Pick(24),
                 static_cast<uint8_t>('0' + Pick(10)));
        break;
      case 5: {  // splice with another seed
        const Bytes& other = seeds[Pick(seeds.size())];
        size_t cut = Pick(b.size() + 1), from = Pick(other.size() + 1);
        b.resize(cut);
        b.insert(b.end(), other.begin() + from, other.end());
        break;
      }
      case 6:  // random byte anywhere
        if (!b.empty()) b[Pick(b.size())] = static_cast<uint8_t>(Pick(256));
        break;
      default:  // grow or shrink by one
        if (Pick(2) && !b.empty())
          b.pop_back();
        else
          b.push_back(static_cast<uint8_t>(Pick(256)));
        break;
    }
  }

  std::mt19937 rng_;
  std::vector<std::string> dictionary_;
};

void RunTarget(Target target, const std::vector<Bytes>& seeds, std::vector<std::string> dictionary,
               int runs, uint32_t seed) {
  for (const Bytes& s : seeds) target(s.data(), s.size());
  Mutator m(seed, std::move(dictionary));
  for (int i = 0; i < runs; ++i) {
    Bytes input = m.Next(seeds);
    target(input.data(), input.size());
  }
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
             FromText("10 dec 26 12:00:00 -0500"), FromText("Sat, 10 Dec 2026 12:00 +0130")},
            kTextWords, 40000, 867);
}

TEST(DecoderFuzz, NistAnswers) {
  RunTarget(FuzzNist,
            {FromText("\n61384 26-12-10 12:00:00 00 0 0 50.0 UTC(NIST) *\n"),
             FromText("61384 26-12-10 12:00:00"), FromText("61384 1999-12-31 23:59:59 00 0 0 0 x")},
            kTextWords, 40000, 1361);
}
