// The request log: how many requests a second it takes from one address and from all, what it
// says about the rest, and that a full queue loses entries only with a count.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/core/datetime.h"
#include "service/servers/KelvaneRequestLog.h"

using kelvane::TKelvaneLogEntry;
using kelvane::TKelvaneRequestLog;

namespace {

uint32_t Ip(const std::string& dotted) {
  in_addr a{};
  inet_aton(dotted.c_str(), &a);
  return a.s_addr;
}

// Everything the log hands to its sink.
struct Sink {
  std::mutex m;
  std::vector<TKelvaneLogEntry> entries;
  std::atomic<bool> hold{false};
  TKelvaneRequestLog::TSink Fn() {
    return [this](const std::vector<TKelvaneLogEntry>& e) {
      while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard<std::mutex> g(m);
      entries.insert(entries.end(), e.begin(), e.end());
    };
  }
  // "N requests from X not logged" (and "1 request from X not logged") lines by X.
  std::map<std::string, int64_t> Reports() {
    std::lock_guard<std::mutex> g(m);
    std::map<std::string, int64_t> r;
    for (auto& e : entries) {
      const auto count = e.Text.find(' ');
      const auto from = e.Text.find(" from ");
      const auto end = e.Text.rfind(" not logged");
      if (count == std::string::npos || from == std::string::npos || end == std::string::npos)
        continue;
      const std::string what = e.Text.substr(count, from - count);
      if (what != " requests" && what != " request") continue;
      EXPECT_EQ(e.Topic, "***");
      EXPECT_EQ(e.Level, 2);
      r[e.Text.substr(from + 6, end - from - 6)] += std::stoll(e.Text.substr(0, count));
    }
    return r;
  }
};

TKelvaneLogEntry Line(const std::string& host) {
  TKelvaneLogEntry e;
  e.Level = 2;
  e.Prefix = "s";
  e.Service = "SNTP";
  e.Host = host;
  e.Topic = "<--";
  e.Text = "Sent time: x";
  return e;
}

// The clock of the log's stamps.
int64_t LogNowMs() {
  return platform::utcToLocalMs(platform::nowUtcMs());
}

// Waits for the start of a second of the log's clock, so a test's requests all fall into one.
void StartOfASecond() {
  while (LogNowMs() % 1000 > 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(RequestLog, BoundsEachAddressAndAllTogetherAndCountsTheRest) {
  Sink sink;
  TKelvaneRequestLog log(sink.Fn());
  StartOfASecond();
  // One busy address: PerSource of its 100 requests.
  int admitted = 0;
  for (int i = 0; i < 100; ++i) admitted += log.Admit(Ip("192.0.2.7"), "s");
  EXPECT_EQ(admitted, TKelvaneRequestLog::PerSource);
  // Many addresses with one request each: the rest of the second's share.
  int many = 0;
  for (int i = 0; i < 100; ++i) many += log.Admit(Ip("10.0.0." + std::to_string(i)), "s");
  EXPECT_EQ(many, TKelvaneRequestLog::PerSecond - TKelvaneRequestLog::PerSource);
  log.Stop();
  auto reports = sink.Reports();
  EXPECT_EQ(reports["192.0.2.7"], 100 - TKelvaneRequestLog::PerSource);
  // The others lost one each: the ones named and the rest together make all of them.
  int64_t others = 0;
  for (auto& [from, n] : reports)
    if (from != "192.0.2.7") others += n;
  EXPECT_EQ(others, 100 - many);
  EXPECT_EQ(reports.size(), TKelvaneRequestLog::MaxReports + 1u);  // named, and "other"
  EXPECT_TRUE(reports.count("other addresses"));
}

// The count line says its number in the right grammatical number, in both logs.
TEST(RequestLog, TheCountLineAgreesWithItsNumber) {
  const struct {
    bool client;
    int64_t n;
    const char* text;
  } cases[] = {
      {false, 1, "1 request from 10.29.0.2 not logged"},
      {false, 2, "2 requests from 10.29.0.2 not logged"},
      {false, 250, "250 requests from 10.29.0.2 not logged"},
      {true, 1, "1 packet from 10.29.0.2 not logged"},
      {true, 2, "2 packets from 10.29.0.2 not logged"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TKelvaneRequestLog::LostText(c.client, c.n, "10.29.0.2"), c.text);
  // As the writer reports it: one request over the bound of an address.
  Sink sink;
  TKelvaneRequestLog log(sink.Fn());
  StartOfASecond();
  for (int i = 0; i <= TKelvaneRequestLog::PerSource; ++i) log.Admit(Ip("10.29.0.2"), "s");
  log.Stop();
  std::lock_guard<std::mutex> g(sink.m);
  int said = 0;
  for (const auto& e : sink.entries) said += e.Text == "1 request from 10.29.0.2 not logged";
  EXPECT_EQ(said, 1);
}

TEST(RequestLog, ANewSecondStartsAfreshAndReportsTheOneBefore) {
  Sink sink;
  TKelvaneRequestLog log(sink.Fn());
  StartOfASecond();
  for (int i = 0; i < 25; ++i) log.Admit(Ip("192.0.2.7"), "s");
  // The report comes by itself once the second is over, without another request.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (sink.Reports().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(sink.Reports()["192.0.2.7"], 25 - TKelvaneRequestLog::PerSource);
  StartOfASecond();
  EXPECT_TRUE(log.Admit(Ip("192.0.2.7"), "s"));
  // Losses of the client side go to the client's log, in its words: broadcasts are packets.
  for (int i = 0; i < 30; ++i) log.Admit(Ip("192.0.2.8"), "c");
  log.Stop();
  std::lock_guard<std::mutex> g(sink.m);
  bool client = false;
  for (auto& e : sink.entries)
    if (e.Text ==
        std::to_string(30 - TKelvaneRequestLog::PerSource) + " packets from 192.0.2.8 not logged")
      client = e.Prefix == "c" && e.Host == "CLIENT";
  EXPECT_TRUE(client);
}

TEST(RequestLog, EntriesKeepTheirOrderAndAFullQueueCountsWhatItLost) {
  Sink sink;
  sink.hold = true;  // the disk is slow: nothing leaves the queue
  TKelvaneRequestLog log(sink.Fn());
  const size_t pushes = TKelvaneRequestLog::MaxQueued + 100;
  for (size_t i = 0; i < pushes; ++i) log.Push(Ip("192.0.2.9"), {Line(std::to_string(i))});
  sink.hold = false;
  log.Stop();
  std::lock_guard<std::mutex> g(sink.m);
  size_t lines = 0;
  int64_t lost = 0;
  for (auto& e : sink.entries) {
    if (e.Topic == "<--") {
      EXPECT_EQ(e.Host, std::to_string(lines)) << "out of order";
      ++lines;
    } else if (e.Text.find(" not logged") != std::string::npos) {
      lost += std::stoll(e.Text);
    }
  }
  // The first batch may have left the queue before the writer stopped: at least a full
  // queue's worth was kept, and every push is either written or counted.
  EXPECT_GE(lines, TKelvaneRequestLog::MaxQueued);
  EXPECT_EQ(lines + static_cast<size_t>(lost), pushes);
}

// A writer that sits idle (it wrote the last entries and waits) still reports a flood's last
// second within a second of its end, stamped then, without another request to wake it.
TEST(RequestLog, AnIdleWriterReportsTheLastSecondAtItsEnd) {
  Sink sink;
  TKelvaneRequestLog log(sink.Fn());
  ASSERT_TRUE(log.Admit(Ip("192.0.2.9"), "s"));
  log.Push(Ip("192.0.2.9"), {Line("192.0.2.9")});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    {
      std::lock_guard<std::mutex> g(sink.m);
      if (!sink.entries.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  StartOfASecond();
  const int64_t second = LogNowMs() / 1000;
  for (int i = 0; i < 25; ++i) log.Admit(Ip("192.0.2.7"), "s");
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (sink.Reports().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int64_t seen = LogNowMs();
  ASSERT_EQ(sink.Reports()["192.0.2.7"], 25 - TKelvaneRequestLog::PerSource);
  EXPECT_LT(seen, (second + 2) * 1000) << "reported more than a second after its end";
  std::lock_guard<std::mutex> g(sink.m);
  for (auto& e : sink.entries)
    if (e.Text.find("not logged") != std::string::npos) {
      EXPECT_GE(e.LocalMs, (second + 1) * 1000);
      EXPECT_LT(e.LocalMs, (second + 2) * 1000);
    }
}

// The caps hold for every second of the log's stamps: a flood over several seconds never
// leaves more lines in one of them than one address or all together may have.
TEST(RequestLog, TheCapsHoldInEverySecondOfTheLog) {
  Sink sink;
  TKelvaneRequestLog log(sink.Fn());
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2600);
  int i = 0;
  while (std::chrono::steady_clock::now() < end) {
    const std::string from = "10.0." + std::to_string(i % 3) + "." + std::to_string(i % 40);
    ++i;
    if (!log.Admit(Ip(from), "s")) continue;
    TKelvaneLogEntry e = Line(from);
    e.LocalMs = LogNowMs();
    log.Push(Ip(from), {e});
  }
  log.Stop();
  std::map<int64_t, int> perSecond;
  std::map<std::pair<int64_t, std::string>, int> perSource;
  std::lock_guard<std::mutex> g(sink.m);
  for (auto& e : sink.entries) {
    if (e.Topic != "<--") continue;
    ++perSecond[e.LocalMs / 1000];
    ++perSource[{e.LocalMs / 1000, e.Host}];
  }
  ASSERT_GE(perSecond.size(), 2u);
  for (auto& [second, n] : perSecond) EXPECT_LE(n, TKelvaneRequestLog::PerSecond) << second;
  for (auto& [key, n] : perSource)
    EXPECT_LE(n, TKelvaneRequestLog::PerSource) << key.first << " " << key.second;
}
