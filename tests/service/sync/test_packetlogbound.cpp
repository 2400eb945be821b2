// The bound on the client log's lines about packets nobody asked for: what a flood leaves
// unlogged is counted whoever sends it, in a few lines of one wording, and the table of
// senders costs time in proportion to the packets, whatever names they come under.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "service/servers/KelvaneRequestLog.h"
#include "service/sync/PacketLogBound.h"
#include "tests/harness/proportion.h"

namespace {

using Bound = kelvane::TKelvaneRequestLog;

struct Lines {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> all;  // sender, text
  TKelvanePacketLogBound::TLine Fn() {
    return [this](const std::string& Sender, const std::string& Text) {
      std::lock_guard<std::mutex> g(m);
      all.emplace_back(Sender, Text);
    };
  }
};

// Waits for the start of a second of the monotonic clock, so that what follows fits in one.
void StartOfASecond() {
  while (platform::monotonicMs() % 1000 > 100)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

TEST(PacketLogBound, AFloodFromManySendersIsCountedWholeInAFewLines) {
  Lines lines;
  TKelvanePacketLogBound bound(lines.Fn());
  const int senders = 5000;  // beyond the senders tracked one by one
  StartOfASecond();
  int admitted = 0;
  for (int i = 0; i < senders; ++i) admitted += bound.Admit("10.1." + std::to_string(i));
  bound.Flush();
  EXPECT_EQ(admitted, Bound::PerSecond);
  // One line for each of the senders that lost most, one for all others; every packet is
  // either logged or counted.
  ASSERT_EQ(lines.all.size(), size_t(Bound::MaxReports) + 1);
  int64_t counted = 0;
  for (const auto& [sender, text] : lines.all) {
    // "N packets from A not logged", "1 packet from A not logged"
    const size_t from = text.find(' ');
    ASSERT_NE(from, std::string::npos) << text;
    const int64_t n = std::stoll(text.substr(0, from));
    EXPECT_EQ(text, Bound::LostText(true, n, sender.empty() ? "other addresses" : sender));
    EXPECT_EQ(text.substr(from), (n == 1 ? " packet from " : " packets from ") +
                                     (sender.empty() ? std::string("other addresses") : sender) +
                                     " not logged");
    counted += n;
  }
  EXPECT_EQ(counted + admitted, senders);
  EXPECT_TRUE(lines.all.back().first.empty());
}

TEST(PacketLogBound, SendersNamedToShareAHashAreCountedInProportion) {
  kvtest::ExpectCollidingNamesInProportion("the senders' table", 1000,
                                           [](const std::vector<std::string>& names) {
                                             Lines lines;
                                             TKelvanePacketLogBound bound(lines.Fn());
                                             for (int round = 0; round < 2; ++round)
                                               for (const std::string& name : names)
                                                 bound.Admit(name);
                                             bound.Flush();
                                             EXPECT_FALSE(lines.all.empty());
                                           });
}
