// The time servers and the broadcast thread inside the service object, in a network of
// their own: started with the service, re-opened by a settings reload, gone after the stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "components/socket/ASocket.h"
#include "kelvane_version.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "service/KelvaneServ.h"
#include "service/TimeServersHost.h"
#include "settings/data.h"
#include "tests/harness/harness.h"
#include "tests/components/socket/socket_helpers.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace socktest;

namespace {

#define ENTER_PRIVATE_NETWORK()                                                   \
  do {                                                                            \
    if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces"; \
    ASSERT_TRUE(kvtest::enterPrivateNetwork());                                   \
  } while (0)

class ServiceServers : public ::testing::Test {
 protected:
  void Configure(const std::function<void(TAKelvaneSettings&)>& change) {
    logDir_ = stage_.dir() + "/Log";
    {
      platform::Registry reg(platform::Hive::LocalMachine);
      ASSERT_TRUE(reg.openKey(SettingsKey, true));
      reg.writeString("InstallPath", stage_.dir());
    }
    Save([&](TAKelvaneSettings& s) {
      s.LogPath = logDir_;
      for (auto f : {fLogMode, fLogServerError, fLogServerRequest, fServerMode, fServerSntp,
                     fServerTimeTcp, fServerTimeUdp, fServerDaytimeTcp, fServerDaytimeUdp})
        s.Flags.set(f);
      if (change) change(s);
    });
  }
  void Save(const std::function<void(TAKelvaneSettings&)>& change) {
    TAKelvaneSettings s;
    s.Load();
    change(s);
    ASSERT_TRUE(s.Save());
  }
  std::string ServerLog() {
    std::string all;
    if (!fs::exists(logDir_)) return all;
    for (const auto& e : fs::directory_iterator(logDir_)) {
      if (e.path().filename().string().rfind("s", 0) != 0) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }
  int Count(const std::string& text) {
    std::string log = ServerLog();
    int n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
  }
  bool WaitLog(const std::string& text, int times = 1, int ms = 5000) {
    return WaitUntil([&] { return Count(text) >= times; }, ms);
  }
  // Listening sockets as ss shows them: "tcp:37" -> inode.
  static std::map<std::string, std::string> Listening() {
    std::string out;
    kvtest::runCommand({"ss", "-lntuHe"}, &out);
    std::map<std::string, std::string> socks;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, std::regex(R"(^(\w+)\s.*?:(\d+)\s.*ino:(\d+))")))
        socks[m[1].str() + ":" + m[2].str()] = m[3];
    }
    return socks;
  }

  kvtest::Stage stage_;
  std::string logDir_;
};

}  // namespace

TEST_F(ServiceServers, StartReloadAndStopOpenReopenAndCloseAllFiveServers) {
  ENTER_PRIVATE_NETWORK();
  Configure({});
  {
    TKelvaneService svc(nullptr);
    // What the object keeps for its whole life (the approximation timer) is not counted.
    const int baseline = BaselineThreads();
    ASSERT_TRUE(svc.Start(true));
    EXPECT_EQ(Count("Kelvane Server (v" KELVANE_VERSION ") started"), 1);
    auto first = Listening();
    ASSERT_EQ(first.size(), 5u);
    for (const char* k : {"udp:123", "udp:37", "udp:13", "tcp:37", "tcp:13"})
      EXPECT_EQ(first.count(k), 1u) << k;
    EXPECT_EQ(Count("Listening to RFC2030 SNTP requests on port 123"), 1);
    std::string req(48, '\0');
    req[0] = 0x1B;
    EXPECT_EQ(UdpExchange(123, req).size(), 48u);
    EXPECT_EQ(TcpExchange(37).size(), 4u);
    ASSERT_TRUE(WaitLog("Time TCP Client request"));

    // A save: the service reloads within a second and re-opens what the new flags enable.
    Save([](TAKelvaneSettings& s) { s.Flags.reset(fServerDaytimeUdp); });
    ASSERT_TRUE(WaitLog("Updating configuration data"));
    // Daytime TCP is the last of them to open again.
    ASSERT_TRUE(WaitUntil([&] { return Count("Listening to RFC867 Daytime TCP") == 2; }));
    std::map<std::string, std::string> second;
    ASSERT_TRUE(WaitUntil([&] { return (second = Listening()).size() == 4; })) << second.size();
    EXPECT_EQ(second.count("udp:13"), 0u);
    for (auto& [k, ino] : second) EXPECT_NE(first[k], ino) << k << " was not re-opened";

    svc.Stop();
    EXPECT_EQ(Count("Kelvane Server stopped"), 1);
    EXPECT_TRUE(Listening().empty());
    EXPECT_EQ(ThreadCount(), baseline);  // no server, broadcast or client thread is left
  }
}

TEST_F(ServiceServers, BroadcastThreadSendsEveryIntervalWhileTheFlagIsOn) {
  ENTER_PRIVATE_NETWORK();  // loopback only: each broadcast fails, and says so
  Configure([](TAKelvaneSettings& s) {
    s.Flags.set(fServerMulticast);
    s.MulticastInterval = 1;
  });
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Start(true));
  // The host column is 25 wide, then two spaces, the topic, two spaces.
  const std::string failure = "255.255.255.255" + std::string(10 + 2, ' ') + "ERR  [" +
                              std::to_string(ENETUNREACH) + "] " + SocketErrorText(ENETUNREACH);
  EXPECT_TRUE(WaitLog(failure, 1, 4000)) << ServerLog();
  svc.Stop();
  const int after = Count(failure);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(Count(failure), after);  // the thread went with the stop
}

TEST_F(ServiceServers, TimeFromABroadcastGoesToTheResultHandling) {
  Configure({});
  TKelvaneService svc(nullptr);
  TKelvaneServiceServerHost host(svc);
  TKelvaneMulticastTime t;
  const int64_t ahead = 10'000;  // a server ten seconds ahead of us
  t.DateTime = platform::unixMsToDateTime(platform::nowUtcMs() + ahead);
  t.ReceivedMono = platform::monotonicMs();
  t.HostAddr = "192.0.2.7";
  host.HandleMulticastTime(t);
  const TAKelvaneClockStatus status = svc.ClockStatus();
  EXPECT_EQ(status.Addr, "192.0.2.7");
  EXPECT_EQ(status.Host, "192.0.2.7");
  EXPECT_EQ(status.Mode, 0);
  EXPECT_NEAR(status.Diff, ahead, 200);
  // The simulated clock was set by the result handling, as the default settings say.
  EXPECT_NEAR(static_cast<double>(stage_.clockOffsetMs()), static_cast<double>(ahead), 200.0);
}
