// Queries over the network, each test in a private network of its own: SNTP against a
// fixture whose replies a table varies, Time/Daytime/NIST fixtures, and the failures a
// caller must be able to tell apart.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "components/time/ATimeClient.h"
#include "platform/clock/clock.h"
#include "tests/components/time/net_fixtures.h"
#include "tests/harness/harness.h"

using namespace tcfix;

namespace {

int64_t UtcMs(const TATimeClient& c) {
  return platform::dateTimeToUnixMs(c.UtcTime());
}

int64_t MonoMs() {
  return platform::monotonicMs();
}

// What the events saw, in order.
struct EventLog {
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<std::string> errorTexts;
  void Attach(TATimeClient& c) {
    c.OnConnect = [this](TATimeClient*) { Add("connect"); };
    c.OnDisconnect = [this](TATimeClient*) { Add("disconnect"); };
    c.OnTime = [this](TATimeClient*) { Add("time"); };
    c.OnError = [this](TATimeClient* s) {
      Add("error");
      std::lock_guard<std::mutex> lock(mu);
      errorTexts.push_back(s->LastErrorText());
    };
  }
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(e);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    events.clear();
    errorTexts.clear();
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mu);
    return events;
  }
};

const std::string kInvalid = "The received data format is invalid";

}  // namespace

TEST(SntpQuery, AnswerGivesOffsetDelayAndServerTime) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  platform::resetSystemClock();
  UdpServer server("127.0.0.1", 123, [](int fd, const Bytes& req, const sockaddr_in& from) {
    UdpServer::Send(fd, SntpReply(req, 5000), from);
  });
  ASSERT_TRUE(server.ok());
  TATimeClient c;
  EventLog log;
  log.Attach(c);
  c.SetProtocol(tpSntp);
  c.SetAddress("127.0.0.1");
  const int64_t askedAt = RealNowMs();
  ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
  const int64_t answeredBy = RealNowMs();
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"connect", "disconnect", "time"}));
  EXPECT_EQ(c.ErrorStatus(), esNoError);
  EXPECT_EQ(c.LastError(), 0);
  TASntpData d = c.SntpData();
  // Off by at most half the round trip (and the fixture's own clock readings).
  EXPECT_NEAR(d.LocalClockOffsetUs(), 5'000'000, 1000 + d.RoundTripDelayUs() / 2);
  EXPECT_GE(d.RoundTripDelayUs(), 0);
  EXPECT_LT(d.RoundTripDelay(), 100);
  EXPECT_EQ(d.Mode(), smServer);
  EXPECT_EQ(d.Stratum(), TASntpStratum::ssSecondary);
  EXPECT_EQ(d.RefID(), "127.0.0.1");
  EXPECT_EQ(c.TimeDiff(), d.LocalClockOffset());
  // The time of the answer, 5 s ahead: within the query, however long a loaded machine made it.
  EXPECT_GE(UtcMs(c), askedAt + 5000 - 100);
  EXPECT_LE(UtcMs(c), answeredBy + 5000 + 100);
  EXPECT_EQ(c.ServerAddress(), "127.0.0.1");
  EXPECT_EQ(c.ServerTimeZone(), 0);
}

TEST(SntpQuery, RepliesThatAreNoAnswerAreRefused) {
  ENTER_PRIVATE_NETWORK();
  std::function<void(Bytes&)> change = [](Bytes&) {};
  std::mutex mu;
  UdpServer server("127.0.0.1", 123, [&](int fd, const Bytes& req, const sockaddr_in& from) {
    Bytes r = SntpReply(req, 0);
    {
      std::lock_guard<std::mutex> lock(mu);
      change(r);
    }
    UdpServer::Send(fd, r, from);
  });
  ASSERT_TRUE(server.ok());
  TATimeClient c;
  c.SetProtocol(tpSntp);
  c.SetAddress("127.0.0.1");
  ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
  const double accepted = c.UtcTime();
  EventLog log;
  log.Attach(c);

  // Answers to our request that are refused all the same: the query ends with the rule that
  // refused it. (Replies that answer no request of ours are passed over: the test below.)
  const std::string invalid = kInvalid;
  const struct {
    const char* what;
    std::function<void(Bytes&)> change;
    std::string text;
  } cases[] = {
      {"server not synchronized", [](Bytes& r) { r[0] |= 0xC0; },
       invalid + ": unsynchronized (leap indicator 3)"},
      // A kiss-o'-death is said with its code.
      {"kiss-o'-death", [](Bytes& r) { r[1] = 0, std::memcpy(&r[12], "DENY", 4); },
       "The server sent the kiss code DENY"},
      // Without the time the request arrived there is no offset (it would read as 1900).
      {"zero receive", [](Bytes& r) { std::fill(r.begin() + 32, r.begin() + 40, 0); },
       invalid + ": zero timestamp"},
      {"stratum 16", [](Bytes& r) { r[1] = 16; }, invalid + ": stratum above 15"},
      {"zero transmit", [](Bytes& r) { std::fill(r.begin() + 40, r.end(), 0); },
       invalid + ": zero timestamp"},
      // The server answered before our request came, or the answer came back faster than
      // no time at all.
      {"sent before received",
       [](Bytes& r) {
         TASntpData::EncodeTimestampUs(r.data(), 40,
                                       TASntpData::DecodeTimestampUs(r.data(), 32) - 1'000'000);
       },
       invalid + ": stamps that contradict each other"},
      {"received a day before sent",
       [](Bytes& r) {
         TASntpData::EncodeTimestampUs(
             r.data(), 32, TASntpData::DecodeTimestampUs(r.data(), 40) - 86'400'000'000LL);
       },
       invalid + ": stamps that contradict each other"},
  };
  for (const auto& k : cases) {
    {
      std::lock_guard<std::mutex> lock(mu);
      change = k.change;
    }
    log.Clear();
    EXPECT_FALSE(c.GetTime()) << k.what;
    EXPECT_EQ(c.ErrorStatus(), esInvalidFormat) << k.what;
    EXPECT_EQ(c.LastErrorText(), k.text) << k.what;
    EXPECT_FALSE(c.TimeValid()) << k.what;
    EXPECT_EQ(c.UtcTime(), accepted) << k.what;  // the last accepted answer stays
    EXPECT_EQ(log.Get(), (std::vector<std::string>{"connect", "disconnect", "error"})) << k.what;
    EXPECT_EQ(log.errorTexts, std::vector<std::string>{k.text}) << k.what;
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    change = [](Bytes&) {};
  }
  EXPECT_TRUE(c.GetTime());  // usable again after failures
  EXPECT_EQ(c.ErrorStatus(), esNoError);
  EXPECT_EQ(c.LastErrorText(), "");
}

// A datagram that answers no request of ours is passed over before anything in it is
// believed, whatever it says: a wrong or no originate time, another mode or length, and a
// kiss code, an alarm or stratum 16 with a wrong origin. The right reply 1 ms later is
// taken, each stray is reported once, and only the time-out ends a query that gets strays
// alone, with the last one's refusal.
TEST(SntpQuery, StraysArePassedOverForTheRightReply) {
  ENTER_PRIVATE_NETWORK();
  std::function<void(Bytes&)> change;
  bool answer = true;
  std::mutex mu;
  UdpServer server("127.0.0.1", 123, [&](int fd, const Bytes& req, const sockaddr_in& from) {
    Bytes stray = SntpReply(req, 9000);
    bool then;
    {
      std::lock_guard<std::mutex> lock(mu);
      change(stray);
      then = answer;
    }
    UdpServer::Send(fd, stray, from);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (then) UdpServer::Send(fd, SntpReply(req, 0), from);
  });
  ASSERT_TRUE(server.ok());
  const auto wrongOrigin = [](std::function<void(Bytes&)> more) {
    return [more](Bytes& r) {
      r[31] ^= 1;
      more(r);
    };
  };
  const struct {
    const char* what;
    std::function<void(Bytes&)> change;
    TATimeRefusal why;
  } cases[] = {
      {"originate differs from our transmit", [](Bytes& r) { r[31] ^= 1; }, trNotOurRequest},
      {"zero originate", [](Bytes& r) { std::fill(r.begin() + 24, r.begin() + 32, 0); },
       trNotOurRequest},
      {"kiss code, wrong origin",
       wrongOrigin([](Bytes& r) { r[1] = 0, std::memcpy(&r[12], "RATE", 4); }), trNotOurRequest},
      {"alarm, wrong origin", wrongOrigin([](Bytes& r) { r[0] |= 0xC0; }), trNotOurRequest},
      {"stratum 16, wrong origin", wrongOrigin([](Bytes& r) { r[1] = 16; }), trNotOurRequest},
      {"zero transmit, wrong origin",
       wrongOrigin([](Bytes& r) { std::fill(r.begin() + 40, r.end(), 0); }), trNotOurRequest},
      {"broadcast as a reply", [](Bytes& r) { r[0] = 0x1D; }, trMalformed},
      {"client request echoed", [](Bytes& r) { r[0] = 0x1B; }, trMalformed},
      {"symmetric active", [](Bytes& r) { r[0] = 0x19; }, trMalformed},
      {"version 0", [](Bytes& r) { r[0] = 0x04; }, trMalformed},
      {"49 bytes", [](Bytes& r) { r.push_back(0); }, trMalformed},
      {"68 bytes with authenticator", [](Bytes& r) { r.resize(68, 0xAB); }, trMalformed},
      {"47 bytes", [](Bytes& r) { r.pop_back(); }, trMalformed},
  };
  TATimeClient c;
  c.SetProtocol(tpSntp);
  c.SetAddress("127.0.0.1");
  std::vector<TATimeRefusal> passed;
  c.OnPassedOver = [&](TATimeClient*, const TATimePassedOver& p) {
    EXPECT_EQ(p.From, "127.0.0.1");
    EXPECT_EQ(p.Relay, "");
    EXPECT_EQ(p.Reason, "");
    passed.push_back(p.Why);
  };
  for (const auto& k : cases) {
    {
      std::lock_guard<std::mutex> lock(mu);
      change = k.change;
    }
    passed.clear();
    EXPECT_TRUE(c.GetTime()) << k.what << ": " << c.LastErrorText();
    EXPECT_LT(std::llabs(c.SntpData().LocalClockOffset()), 1000) << k.what;  // not the stray's
    EXPECT_EQ(passed, std::vector<TATimeRefusal>{k.why}) << k.what;
  }
  // Strays alone: the query waits its whole time for the right reply.
  {
    std::lock_guard<std::mutex> lock(mu);
    change = cases[2].change;
    answer = false;
  }
  EXPECT_FALSE(c.GetTime());
  EXPECT_EQ(c.ErrorStatus(), esInvalidFormat);
  EXPECT_EQ(c.LastErrorText(), std::string(kInvalid) + ": not our request");
}

TEST(SntpQuery, ReplyFromAnotherPortIsNotTaken) {
  ENTER_PRIVATE_NETWORK();
  FdGuard otherSocket(BoundSocket(SOCK_DGRAM, "127.0.0.1", 5123));  // outlives the server
  const int other = otherSocket.fd;
  ASSERT_GE(other, 0);
  UdpServer server("127.0.0.1", 123, [&](int fd, const Bytes& req, const sockaddr_in& from) {
    // A forged reply that echoes the request correctly but comes from the wrong port first.
    UdpServer::Send(other, SntpReply(req, 3'600'000), from);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    UdpServer::Send(fd, SntpReply(req, 0), from);
  });
  TATimeClient c;
  c.SetProtocol(tpSntp);
  c.SetAddress("127.0.0.1");
  ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
  EXPECT_LT(std::llabs(c.SntpData().LocalClockOffset()), 1000);  // not the forged hour
}

TEST(SntpQuery, SilentServerTimesOutAfterTenSeconds) {
  ENTER_PRIVATE_NETWORK();
  UdpServer server("127.0.0.1", 123, [](int, const Bytes&, const sockaddr_in&) {});
  TATimeClient c;
  c.SetProtocol(tpSntp);
  c.SetAddress("127.0.0.1");
  EventLog log;
  log.Attach(c);
  int64_t start = MonoMs();
  EXPECT_FALSE(c.GetTime());
  int64_t took = MonoMs() - start;
  EXPECT_GE(took, 9900);
  EXPECT_LT(took, 11500);
  EXPECT_EQ(c.ErrorStatus(), esTimeout);
  EXPECT_EQ(log.errorTexts, std::vector<std::string>{"The server has timed out"});
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"connect", "error"}));
  EXPECT_EQ(server.requests, 1);
}

TEST(SntpQuery, ClosedPortFailsAtOnce) {
  ENTER_PRIVATE_NETWORK();
  TATimeClient c;
  c.SetProtocol(tpSntp);
  c.SetAddress("127.0.0.1");
  int64_t start = MonoMs();
  EXPECT_FALSE(c.GetTime());
  EXPECT_LT(MonoMs() - start, 2000);
  // The port refused: a failed connection, as the error code says, not a slow server.
  EXPECT_EQ(c.ErrorStatus(), esConnectFailed);
  EXPECT_EQ(c.LastError(), ECONNREFUSED);
  EXPECT_FALSE(c.LastErrorText().empty());
}

TEST(SntpQuery, ForcePortAndLocalAddress) {
  ENTER_PRIVATE_NETWORK();
  UdpServer sntp("127.0.0.1", 123, [](int fd, const Bytes& req, const sockaddr_in& from) {
    UdpServer::Send(fd, SntpReply(req), from);
  });
  UdpServer time("127.0.0.1", 37, [](int fd, const Bytes&, const sockaddr_in& from) {
    UdpServer::Send(fd, {0xEE, 0xC5, 0x12, 0xC0}, from);
  });
  TATimeClient c;
  c.SetAddress("127.0.0.1");
  c.SetForcePort(true);
  // Port 123 is held by the server on this machine: the query goes out from another port.
  c.SetProtocol(tpSntp);
  ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
  EXPECT_NE(sntp.lastSourcePort, 123);
  // From a local address of its own the protocol's port is free.
  c.SetProtocol(tpTimeUdp);
  c.SetLocalIp("127.0.0.2");
  ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
  EXPECT_EQ(time.lastSourcePort, 37);
  EXPECT_EQ(time.lastSourceAddress, 0x7F000002u);
  // An address that is none is a failure to bind, not a silent fallback.
  c.SetLocalIp("127.0.0");
  EXPECT_FALSE(c.GetTime());
  EXPECT_EQ(c.ErrorStatus(), esConnectFailed);
}

TEST(SntpQuery, SetTimeMovesTheClockAfterOnTime) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  platform::resetSystemClock();
  UdpServer server("127.0.0.1", 123, [](int fd, const Bytes& req, const sockaddr_in& from) {
    UdpServer::Send(fd, SntpReply(req, 7000), from);
  });
  TATimeClient c;
  c.SetProtocol(tpSntp);
  c.SetAddress("127.0.0.1");
  c.SetSetTime(true);
  long long offsetInOnTime = -1;
  c.OnTime = [&](TATimeClient*) {
    offsetInOnTime = stage.clockOffsetMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a slow handler
  };
  ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
  EXPECT_EQ(offsetInOnTime, 0);
  // Set by the offset measured, which is exact to within half the round trip.
  EXPECT_NEAR(stage.clockOffsetMs(), 7000, 30 + c.SntpData().RoundTripDelay() / 2);
  // The clock reads that offset, taken between two readings of the machine's own.
  const int64_t before = RealNowMs();
  const int64_t now = platform::nowUtcMs();
  const int64_t after = RealNowMs();
  EXPECT_GE(now, before + stage.clockOffsetMs() - 50);
  EXPECT_LE(now, after + stage.clockOffsetMs() + 50);
  platform::resetSystemClock();
}

// Someone steps the clock while the request is out: the round trip is the time that passed
// between the request and the answer, not the difference of the clock's readings, so neither
// the time the answer names nor the clock it sets moves by half the step.
TEST(SntpQuery, AStepOfTheClockDuringTheRoundTripMovesNothing) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  platform::resetSystemClock();
  for (const int64_t stepMs : {7000, -7000}) {
    SCOPED_TRACE("stepped by " + std::to_string(stepMs) + " ms");
    stage.setClockOffsetMs(0);
    UdpServer server("127.0.0.1", 123, [&](int fd, const Bytes& req, const sockaddr_in& from) {
      stage.setClockOffsetMs(stage.clockOffsetMs() + stepMs);
      UdpServer::Send(fd, SntpReply(req, 2000), from);
    });
    TATimeClient c;
    c.SetProtocol(tpSntp);
    c.SetAddress("127.0.0.1");
    c.SetSetTime(true);
    ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
    EXPECT_LT(std::llabs(c.SntpData().RoundTripDelay()), 100);
    EXPECT_NEAR(stage.clockOffsetMs(), 2000, 50);
  }
  platform::resetSystemClock();
}

TEST(SntpQuery, AnycastTakesTheFirstServerThatAnswers) {
  ENTER_PRIVATE_NETWORK();
  ASSERT_EQ(kvtest::runCommand({"ip", "route", "add", "broadcast", "255.255.255.255", "dev", "lo",
                                "table", "local"}),
            0);
  UdpServer server("0.0.0.0", 123, [](int fd, const Bytes& req, const sockaddr_in& from) {
    UdpServer::Send(fd, SntpReply(req, 1500), from);
  });
  TATimeClient c;
  c.SetProtocol(tpAnycastSntp);
  c.SetHost("ignored.invalid");
  ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
  EXPECT_EQ(c.ServerAddress(), "127.0.0.1");
  // Off by at most half the round trip the client measured: a loaded machine may hold the
  // packets for milliseconds, on one way more than on the other.
  const TASntpData d = c.SntpData();
  EXPECT_NEAR(d.LocalClockOffsetUs(), 1'500'000, 5000 + d.RoundTripDelayUs() / 2);
}

TEST(SntpQuery, AnycastPassesOverRefusedAnswersToTheGoodOne) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> spoil;  // makes the first answer one to refuse
  } cases[] = {
      {"a kiss code", [](Bytes& r) { r[1] = 0, std::memcpy(r.data() + 12, "RATE", 4); }},
      {"stratum 16", [](Bytes& r) { r[1] = 16; }},
      {"not an answer to our request", [](Bytes& r) { r[24] ^= 0x55; }},
      {"36 bytes", [](Bytes& r) { r.resize(36); }},
  };
  ENTER_PRIVATE_NETWORK();
  ASSERT_EQ(kvtest::runCommand({"ip", "route", "add", "broadcast", "255.255.255.255", "dev", "lo",
                                "table", "local"}),
            0);
  FdGuard good(BoundSocket(SOCK_DGRAM, "127.0.0.2", 123));
  ASSERT_GE(good.fd, 0);
  for (const Case& c : cases) {
    // The refusal comes at once from 127.0.0.1, the good answer 50 ms later from 127.0.0.2.
    UdpServer server("0.0.0.0", 123, [&](int fd, const Bytes& req, const sockaddr_in& from) {
      Bytes bad = SntpReply(req, -9000), answer = SntpReply(req, 1500);
      c.spoil(bad);
      UdpServer::Send(fd, bad, from);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      TASntpData::EncodeTimestampUs(answer.data(), 40, RealNowUs() + 1'500'000);
      UdpServer::Send(good.fd, answer, from);
    });
    ASSERT_TRUE(server.ok());
    TATimeClient c2;
    c2.SetProtocol(tpAnycastSntp);
    EventLog log;
    log.Attach(c2);
    const int64_t started = MonoMs();
    ASSERT_TRUE(c2.GetTime()) << c.name << ": " << c2.LastErrorText();
    EXPECT_LT(MonoMs() - started, 2000) << c.name << ": the good answer ends the wait";
    EXPECT_EQ(c2.ServerAddress(), "127.0.0.2") << c.name;
    const TASntpData d = c2.SntpData();
    EXPECT_NEAR(d.LocalClockOffsetUs(), 1'500'000, 5000 + d.RoundTripDelayUs() / 2) << c.name;
    EXPECT_EQ(log.Get(), (std::vector<std::string>{"connect", "disconnect", "time"})) << c.name;
  }
}

TEST(SntpQuery, PeriodicQueriesWhileActive) {
  ENTER_PRIVATE_NETWORK();
  UdpServer server("127.0.0.1", 123, [](int fd, const Bytes& req, const sockaddr_in& from) {
    UdpServer::Send(fd, SntpReply(req), from);
  });
  TATimeClient c;
  c.SetProtocol(tpSntp);
  c.SetAddress("127.0.0.1");
  c.SetInterval(100);
  std::atomic<int> answers{0};
  c.OnTime = [&](TATimeClient*) { ++answers; };
  c.SetActive(true);
  EXPECT_TRUE(c.Active());
  for (int i = 0; i < 100 && answers < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c.SetActive(false);
  EXPECT_GE(answers, 3);
  int after = answers;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(answers, after);
  EXPECT_TRUE(c.GetTime());  // direct queries between ticks and afterwards
}

// A Time answer of another length than four bytes is no count: refused, saying what came.
// (Four bytes in any pieces, five and a flood are rows of the every-boundary table.)
TEST(TimeQuery, TcpAnswersOfTheWrongLengthAreRefused) {
  ENTER_PRIVATE_NETWORK();
  const struct {
    std::string sent;
    std::string text;
  } cases[] = {
      {std::string("\xEE\xC5\x12", 3),
       kInvalid + ": a Time answer is 4 bytes long, this one has 3"},
      {"", kInvalid + ": the answer is empty"},  // closed without a word
  };
  std::atomic<const std::string*> sent{nullptr};
  TcpServer server("127.0.0.1", 37, [&](int fd) { SendAll(fd, *sent.load()); });
  ASSERT_TRUE(server.ok());
  TATimeClient c;
  c.SetProtocol(tpTimeTcp);
  c.SetAddress("127.0.0.1");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    sent = &k.sent;
    EXPECT_FALSE(c.GetTime());
    EXPECT_EQ(c.ErrorStatus(), esInvalidFormat);
    EXPECT_EQ(c.LastErrorText(), k.text);
  }
}

TEST(TimeQuery, FailuresTellWhatWentWrong) {
  ENTER_PRIVATE_NETWORK();
  TATimeClient c;
  EventLog log;
  log.Attach(c);
  c.SetProtocol(tpTimeTcp);
  c.SetAddress("127.0.0.1");
  EXPECT_FALSE(c.GetTime());
  EXPECT_EQ(c.ErrorStatus(), esConnectFailed);
  EXPECT_EQ(c.LastError(), ECONNREFUSED);
  EXPECT_EQ(log.Get(), std::vector<std::string>{"error"});

  c.SetAddress("");
  c.SetHost("no-such-host.invalid");
  EXPECT_FALSE(c.GetTime());
  EXPECT_EQ(c.ErrorStatus(), esInvalidHost);
  EXPECT_FALSE(c.LastErrorText().empty());

  c.SetHost("");
  EXPECT_FALSE(c.GetTime());
  EXPECT_EQ(c.ErrorStatus(), esInvalidHost);
}

TEST(TimeQuery, AddressWinsOverHostAndNamesAreLookedUp) {
  ENTER_PRIVATE_NETWORK();
  TcpServer server("127.0.0.1", 37, [](int fd) { SendAll(fd, "\xEE\xC5\x12\xC0"); });
  TATimeClient c;
  c.SetProtocol(tpTimeTcp);
  c.SetAddress("127.0.0.1");
  c.SetHost("no-such-host.invalid");
  ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
  EXPECT_EQ(c.ServerAddress(), "127.0.0.1");
  c.SetAddress("");
  c.SetHost("localhost");
  ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
  EXPECT_EQ(c.ServerAddress(), "127.0.0.1");
}

// A query that is to go through a proxy never falls back to asking the server directly.
TEST(TimeQuery, ProxyQueriesNeverGoOutDirectly) {
  ENTER_PRIVATE_NETWORK();
  UdpServer server("127.0.0.1", 123, [](int fd, const Bytes& req, const sockaddr_in& from) {
    UdpServer::Send(fd, SntpReply(req), from);
  });
  TATimeClient c;
  c.SetProtocol(tpSntp);
  c.SetAddress("127.0.0.1");
  c.SetProxyHost("127.0.0.1");
  c.SetProxyPort(1080);  // nothing listens there
  EXPECT_FALSE(c.GetTime());
  EXPECT_EQ(c.ErrorStatus(), esInvalidProxy);
  EXPECT_EQ(c.LastErrorText(), "The given proxy server was unreachable");
  EXPECT_EQ(server.requests, 0);
}

// A TCP answer is all the server sends until it closes, read whole: four bytes (Time) or one
// line (Daytime, NIST). What follows them refuses the answer. An answer is dated by its first
// byte, not by the close: a server may keep the connection a while after it. (Answers in
// pieces, and held past the time-out, are rows of the every-boundary table.)
TEST(TcpQuery, AnswerIsAllTheServerSentUntilItClosed) {
  ENTER_PRIVATE_NETWORK();
  const std::string nist = "\n61384 26-12-10 12:00:00 00 0 0 50.0 UTC(NIST) *\n";
  const std::string daytime = "10 DEC 2026 12:00:00 UTC\r\n";
  const int64_t noon = 1'796'904'000'000LL;  // 2026-12-10 12:00:00
  const struct Case {
    const char* what;
    TATimeProtocol protocol;
    std::vector<std::string> pieces;  // sent 300 ms apart
    int holdMs;                       // then the connection is held that long and closed
    const char* refusal;              // nullptr: accepted as noon
  } cases[] = {
      {"Time held 1 s before the close", tpTimeTcp, {"\xEE\xC5\x12\xC0"}, 1000, nullptr},
      {"Time and four bytes more",
       tpTimeTcp,
       {"\xEE\xC5\x12\xC0", "\xEE\xC5\x12\xC1"},
       0,
       "The received data format is invalid: a Time answer is 4 bytes long, this one has 8"},
      {"Daytime line held 1 s before the close", tpDayTimeTcp, {daytime}, 1000, nullptr},
      {"Daytime and a second line",
       tpDayTimeTcp,
       {daytime, "11 DEC 2030 23:59:59 UTC\r\n"},
       0,
       "The received data format is invalid: a second line follows the first"},
      {"NIST line held 1 s before the close", tpNist, {nist}, 1000, nullptr},
      // A flood is read no further than the longest answer there is.
      {"Daytime of 1 MB",
       tpDayTimeTcp,
       {daytime + std::string(1 << 20, ' ')},
       0,
       "The received data format is invalid: the answer is longer than the 254 bytes read of it"},
  };
  std::mutex mu;
  std::condition_variable cv;
  const Case* current = nullptr;
  int number = 0, released = 0;  // the case being served, the last one let go
  auto serve = [&](int fd) {
    const Case* k;
    int mine;
    {
      std::lock_guard<std::mutex> lock(mu);
      k = current;
      mine = number;
    }
    for (size_t i = 0; i < k->pieces.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      SendAll(fd, k->pieces[i]);
    }
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, std::chrono::milliseconds(k->holdMs), [&] { return released >= mine; });
  };
  TcpServer time("127.0.0.1", 37, serve), day("127.0.0.1", 13, serve);
  ASSERT_TRUE(time.ok() && day.ok());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    {
      std::lock_guard<std::mutex> lock(mu);
      current = &k;
      ++number;
    }
    TATimeClient c;
    c.SetProtocol(k.protocol);
    c.SetAddress("127.0.0.1");
    const int64_t start = MonoMs();
    const bool ok = c.GetTime();
    const int64_t took = MonoMs() - start;
    {
      std::lock_guard<std::mutex> lock(mu);
      released = number;
    }
    cv.notify_all();
    std::string all;
    for (const std::string& piece : k.pieces) all += piece;
    if (k.refusal) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(c.ErrorStatus(), esInvalidFormat);
      EXPECT_EQ(c.LastErrorText(), k.refusal);
      if (k.protocol != tpTimeTcp) {
        EXPECT_EQ(c.ReceivedText(), all.substr(0, 254));
      }
      continue;
    }
    ASSERT_TRUE(ok) << c.LastErrorText();
    EXPECT_EQ(UtcMs(c), noon);
    // Not before the server closed, and well before the 10 s time-out.
    const int64_t sent = 300 * static_cast<int64_t>(k.pieces.size() - 1);
    EXPECT_GE(took, sent + k.holdMs - 50);
    EXPECT_LT(took, sent + k.holdMs + 2000);
    // Dated by the arrival of its first byte, not by the close.
    EXPECT_LT(c.AnsweredAtMono() - start, sent + 500);
    if (k.protocol != tpTimeTcp) {
      EXPECT_EQ(c.ReceivedText(), all);
    }
  }
}

// A Time, Daytime or NIST answer is dated by its arrival, not by when the query got round to
// reading it (here a second later, held in OnConnect as a thread without a processor would
// be): the clock is set to the second named, moved on from its arrival. The server stamps
// the moments before and after its send, between which the answer arrived.
TEST(TextQuery, AnswersAreDatedByTheirArrival) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  platform::resetSystemClock();
  // A whole second an hour and a day ahead of the machine's clock.
  const int64_t named = (RealNowMs() / 1000 + 90'000) * 1000;
  const platform::DateTimeParts p = platform::unixMsToParts(named);
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  char daytime[64], nist[96];
  std::snprintf(daytime, sizeof daytime, "%02d %s %04d %02d:%02d:%02d UTC\r\n", p.day,
                kMonths[p.month - 1], p.year, p.hour, p.minute, p.second);
  std::snprintf(nist, sizeof nist,
                "\n%05lld %02d-%02d-%02d %02d:%02d:%02d 00 0 0 50.0 UTC(NIST) *\n",
                static_cast<long long>(named / 86'400'000 + 40'587), p.year % 100, p.month, p.day,
                p.hour, p.minute, p.second);
  const uint32_t count = static_cast<uint32_t>(named / 1000 + 2'208'988'800LL);
  const std::string timeBytes{static_cast<char>(count >> 24), static_cast<char>(count >> 16),
                              static_cast<char>(count >> 8), static_cast<char>(count)};
  const struct Case {
    const char* what;
    TATimeProtocol protocol;
    std::string answer;
    int64_t middle;  // what the client adds to the second named
  } cases[] = {
      {"Time TCP", tpTimeTcp, timeBytes, 500},
      {"Time UDP", tpTimeUdp, timeBytes, 500},
      {"Daytime TCP", tpDayTimeTcp, daytime, 500},
      {"Daytime UDP", tpDayTimeUdp, daytime, 500},
      {"NIST", tpNist, nist, 0},
  };
  std::mutex mu;
  const Case* current = nullptr;
  int64_t before = 0, after = 0;  // the server's send, between two readings of the clock
  auto answer = [&](const std::function<void(const std::string&)>& send) {
    std::string text;
    {
      std::lock_guard<std::mutex> lock(mu);
      text = current->answer;
    }
    const int64_t b = RealNowMs();
    send(text);
    const int64_t a = RealNowMs();
    std::lock_guard<std::mutex> lock(mu);
    before = b, after = a;
  };
  TcpServer time("127.0.0.1", 37, [&](int fd) { answer([fd](auto& t) { SendAll(fd, t); }); });
  TcpServer day("127.0.0.1", 13, [&](int fd) { answer([fd](auto& t) { SendAll(fd, t); }); });
  auto udp = [&](int fd, const Bytes&, const sockaddr_in& from) {
    answer([&](auto& t) { UdpServer::Send(fd, Bytes(t.begin(), t.end()), from); });
  };
  UdpServer timeUdp("127.0.0.1", 37, udp), dayUdp("127.0.0.1", 13, udp);
  ASSERT_TRUE(time.ok() && day.ok() && timeUdp.ok() && dayUdp.ok());
  // The kernel turns its arrival stamps on for the whole machine a moment after the first
  // socket asks for them, and off again when the last one goes; until then a packet comes
  // unstamped and is dated when it is read. A socket of the test's own keeps them on, and a
  // datagram to itself shows they are on before the first row.
  struct Stamper {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~Stamper() { ::close(fd); }
  } stamper;
  const int on = 1;
  setsockopt(stamper.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t selfLength = sizeof self;
  ASSERT_EQ(bind(stamper.fd, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
  ASSERT_EQ(getsockname(stamper.fd, reinterpret_cast<sockaddr*>(&self), &selfLength), 0);
  bool stamped = false;
  for (int i = 0; i < 250 && !stamped; ++i) {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr h{};
    h.msg_iov = &io;
    h.msg_iovlen = 1;
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    if (sendto(stamper.fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&self), sizeof self) == 1 &&
        recvmsg(stamper.fd, &h, 0) == 1)
      stamped = CMSG_FIRSTHDR(&h) != nullptr;
    if (!stamped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(stamped) << "the kernel never stamped an arrival";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    {
      std::lock_guard<std::mutex> lock(mu);
      current = &k;
      before = after = 0;
    }
    stage.setClockOffsetMs(0);
    TATimeClient c;
    c.SetProtocol(k.protocol);
    c.SetAddress("127.0.0.1");
    c.SetSetTime(true);
    c.OnConnect = [](TATimeClient*) { std::this_thread::sleep_for(std::chrono::seconds(1)); };
    ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
    EXPECT_EQ(UtcMs(c), named);
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_NE(before, 0);
    // The clock read named + middle when the answer arrived: its offset from the machine's
    // lies between the two readings around the send, give or take what a loaded machine adds
    // between the client's own readings of its clocks; never the second it was held.
    EXPECT_LE(stage.clockOffsetMs(), named + k.middle - before + 200);
    EXPECT_GE(stage.clockOffsetMs(), named + k.middle - after - 200);
  }
  platform::resetSystemClock();
}

// An answer that never shows its own end names no time: a connection closed before any byte
// gave nothing to read, and one reset before the answer's end broke it off. (An answer whole
// before the reset is a row of the every-boundary table.)
TEST(TcpQuery, AnAnswerThatNeverShowsItsEndNamesNoTime) {
  ENTER_PRIVATE_NETWORK();
  const std::string daytime = "10 DEC 2026 12:00:00 UTC\r\n";
  const struct Row {
    const char* what;
    TATimeProtocol protocol;
    std::string sent;
    bool reset;  // else closed after it
    TAErrorStatus status;
    std::string text;
  } rows[] = {
      {"Daytime, closed before any byte", tpDayTimeTcp, "", false, esInvalidFormat,
       kInvalid + ": the answer is empty"},
      {"NIST, closed before any byte", tpNist, "", false, esInvalidFormat,
       kInvalid + ": the answer is empty"},
      {"Time, reset after two bytes", tpTimeTcp, "\xEE\xC5", true, esConnectFailed,
       "Connection reset by peer"},
      {"Daytime, reset half-way through the line", tpDayTimeTcp, daytime.substr(0, 20), true,
       esConnectFailed, "Connection reset by peer"},
  };
  std::atomic<const Row*> current{nullptr};
  auto serve = [&](int fd) {
    const Row* r = current.load();
    SendAll(fd, r->sent);
    if (!r->reset) return;
    // Given time to arrive, then the connection is dropped with a reset.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const linger now{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  };
  TcpServer time("127.0.0.1", 37, serve), day("127.0.0.1", 13, serve);
  ASSERT_TRUE(time.ok() && day.ok());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    current = &r;
    TATimeClient c;
    EventLog log;
    log.Attach(c);
    c.SetProtocol(r.protocol);
    c.SetAddress("127.0.0.1");
    EXPECT_FALSE(c.GetTime());
    EXPECT_EQ(c.ErrorStatus(), r.status);
    EXPECT_EQ(c.LastErrorText(), r.text);
    EXPECT_FALSE(c.TimeValid());
    EXPECT_EQ(log.errorTexts, std::vector<std::string>{r.text});
    EXPECT_TRUE(std::find(log.events.begin(), log.events.end(), "time") == log.events.end());
  }
}

// Abort, from another thread, ends a query that waits for a silent server at once, and
// every later query; nothing is left open.
TEST(TcpQuery, AbortEndsTheQueryInProgressAtOnce) {
  ENTER_PRIVATE_NETWORK();
  std::atomic<bool> release{false};
  TcpServer silent("127.0.0.1", 37, [&](int) {
    for (int i = 0; i < 1200 && !release; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  UdpServer deaf("127.0.0.1", 123, [](int, const Bytes&, const sockaddr_in&) {});
  for (TATimeProtocol protocol : {tpTimeTcp, tpSntp}) {
    SCOPED_TRACE(protocol);
    TATimeClient c;
    EventLog log;
    log.Attach(c);
    c.SetProtocol(protocol);
    c.SetAddress("127.0.0.1");
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      c.Abort();
    });
    const int64_t start = MonoMs();
    EXPECT_FALSE(c.GetTime());
    EXPECT_LT(MonoMs() - start, 2000);
    stopper.join();
    EXPECT_EQ(c.ErrorStatus(), esTimeout);
    EXPECT_EQ(c.LastError(), ECANCELED);
    EXPECT_EQ(log.errorTexts, std::vector<std::string>{"The query was cancelled"});
    EXPECT_EQ(log.Get(), (std::vector<std::string>{"connect", "error"}));
    EXPECT_FALSE(c.GetTime());  // and so is every later one, at once
    EXPECT_EQ(c.LastErrorText(), "The query was cancelled");
  }
  release = true;
}

TEST(NistQuery, FixtureAnswerIsUtc) {
  ENTER_PRIVATE_NETWORK();
  TcpServer server("127.0.0.1", 13, [](int fd) {
    platform::DateTimeParts p = platform::unixMsToParts(RealNowMs());
    int64_t mjd = RealNowMs() / 86'400'000 + 40587;
    char line[128];
    std::snprintf(
        line, sizeof line, "\n%05lld %02d-%02d-%02d %02d:%02d:%02d 00 0 0 50.0 UTC(NIST) *\n",
        static_cast<long long>(mjd), p.year % 100, p.month, p.day, p.hour, p.minute, p.second);
    SendAll(fd, line);
  });
  TATimeClient c;
  c.SetProtocol(tpNist);
  c.SetAddress("127.0.0.1");
  ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
  EXPECT_NEAR(UtcMs(c), RealNowMs(), 2000);
  EXPECT_EQ(c.ReceivedText().substr(0, 1), "\n");
  EXPECT_LE(c.TimeDiff(), 2000);
}

TEST(MulticastListening, FixturePacketsArriveInOrderAndBadOnesAreErrors) {
  ENTER_PRIVATE_NETWORK();
  ASSERT_EQ(kvtest::runCommand({"ip", "link", "set", "lo", "multicast", "on"}), 0);
  ASSERT_EQ(kvtest::runCommand({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}), 0);
  TATimeClient c;
  c.SetProtocol(tpMulticastSntp);
  std::mutex mu;
  std::vector<std::string> seen;
  std::atomic<int> count{0};
  c.OnTime = [&](TATimeClient* s) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back("time " + std::to_string((s->SntpData().LocalClockOffset() + 500) / 1000));
    ++count;
  };
  c.OnError = [&](TATimeClient* s) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(std::string("error ") + (s->TimeValid() ? "valid" : "invalid") + " " +
                   std::to_string(s->ErrorStatus()));
    ++count;
  };
  c.SetActive(true);
  ASSERT_TRUE(c.Active()) << c.LastErrorText();
  // While listening the port is ours: no query, and the error state is left alone.
  c.SetProtocol(tpSntp);
  c.SetAddress("127.0.0.1");
  EXPECT_FALSE(c.GetTime());
  EXPECT_EQ(c.ErrorStatus(), esNoError);
  c.SetProtocol(tpMulticastSntp);

  int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in group = Addr("224.0.1.1", 123);
  auto broadcast = [&](int64_t shift, uint8_t head, size_t length) {
    Bytes p(48, 0);
    p[0] = head;
    p[1] = 3;
    TASntpData::EncodeTimestampMs(p.data(), 40, RealNowMs() + shift);
    p.resize(length, 0x5A);
    UdpServer::Send(tx, p, group);
  };
  broadcast(1000, 0x25, 48);
  broadcast(2000, 0x1D, 48);
  broadcast(3000, 0x25, 68);  // with an authenticator
  broadcast(4000, 0x1B, 48);  // a client request
  broadcast(5000, 0x1C, 48);  // a server reply nobody asked for
  broadcast(6000, 0x25, 48);
  for (int i = 0; i < 200 && count < 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  c.SetActive(false);
  ::close(tx);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"time 1", "time 2", "error invalid 5",
                                            "error invalid 5", "error invalid 5", "time 6"}));
  EXPECT_FALSE(c.Active());
  // Listening is over: queries work again.
  UdpServer server("127.0.0.1", 123, [](int fd, const Bytes& req, const sockaddr_in& from) {
    UdpServer::Send(fd, SntpReply(req), from);
  });
  c.SetProtocol(tpSntp);
  c.SetAddress("127.0.0.1");
  c.OnTime = nullptr;
  c.OnError = nullptr;
  EXPECT_TRUE(c.GetTime()) << c.LastErrorText();
}

// A network without a route for the multicast group (no default route either): the group
// cannot be joined, which is said once as a problem of the listener, not as an error of it,
// and the broadcasts to 255.255.255.255 still arrive.
TEST(MulticastListening, WithoutAGroupRouteBroadcastsStillArrive) {
  ENTER_PRIVATE_NETWORK();
  TATimeClient c;
  c.SetProtocol(tpMulticastSntp);
  std::mutex mu;
  std::vector<std::string> errors;
  std::atomic<int> times{0};
  std::atomic<int64_t> offset{0};
  c.OnError = [&](TATimeClient* s) {
    std::lock_guard<std::mutex> lock(mu);
    errors.push_back('[' + std::to_string(s->LastError()) + "] " + s->LastErrorText());
  };
  std::vector<std::string> problems;
  c.OnListenProblem = [&](TATimeClient*, const std::string& text) {
    std::lock_guard<std::mutex> lock(mu);
    problems.push_back(text);
  };
  c.OnTime = [&](TATimeClient* s) {
    offset = s->SntpData().LocalClockOffset();
    ++times;
  };
  c.SetActive(true);
  ASSERT_TRUE(c.Active());
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(problems,
              std::vector<std::string>{"The multicast group 224.0.1.1 could not be joined (No such "
                                       "device); listening for broadcasts only"});
    EXPECT_EQ(problems[0], TATimeClient::GroupJoinFailureText(ENODEV));
    EXPECT_TRUE(errors.empty()) << errors[0];
  }
  int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(tx, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in self = Addr("127.0.0.1", 0);  // from loopback: no route picks one
  ASSERT_EQ(::bind(tx, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
  Bytes p(48, 0);
  p[0] = 0x25, p[1] = 3;
  TASntpData::EncodeTimestampMs(p.data(), 40, RealNowMs() + 4000);
  UdpServer::Send(tx, p, Addr("255.255.255.255", 123));
  for (int i = 0; i < 200 && times == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  c.SetActive(false);
  ::close(tx);
  EXPECT_EQ(times, 1);
  EXPECT_NEAR(offset, 4000, 200);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(problems.size(), 1u);
}

TEST(MulticastListening, PortTakenIsASocketError) {
  ENTER_PRIVATE_NETWORK();
  int holder = BoundSocket(SOCK_DGRAM, "0.0.0.0", 123);
  ASSERT_GE(holder, 0);
  TATimeClient c;
  c.SetProtocol(tpMulticastSntp);
  int errors = 0;
  c.OnError = [&](TATimeClient*) { ++errors; };
  c.SetActive(true);
  EXPECT_FALSE(c.Active());
  EXPECT_EQ(c.ErrorStatus(), esSocketError);
  EXPECT_EQ(c.LastError(), EADDRINUSE);
  EXPECT_EQ(errors, 1);
  ::close(holder);
}
