// A cycle's dial-up step without a network of its own: what it does when nothing can be
// dialled (no pppd, dialling not allowed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialup/dialup.h"
#include "service/dialup/Dialup.h"
#include "tests/harness/harness.h"
#include "tests/service/dialup/dialup_fakes.h"

using dialupfake::Cycle;

namespace {

TAKelvaneSettings DialupSettings(const std::string& profile) {
  TAKelvaneSettings s;
  s.Flags.set(fDialup);
  s.Flags.set(fDialupConnect);
  s.DialupProfile = profile;
  s.DialupLogin = "user";
  s.DialupPassword = "secret";
  return s;
}

}  // namespace

TEST(DialupCycle, NotConfiguredOrNotNeeded) {
  kvtest::Stage stage;
  struct Case {
    const char* what;
    bool dialup, anycast, multicast;
  };
  // No dial-up, or a source that needs none: the cycle goes on over the existing network
  // without a look at dial-up networking.
  for (const Case& c : {Case{"off", false, false, false}, Case{"anycast", true, true, false},
                        Case{"multicast", true, false, true}}) {
    Cycle cycle;
    TAKelvaneSettings s = DialupSettings("provider");
    s.Flags.set(fDialup, c.dialup);
    s.Flags.set(fClientAnycast, c.anycast);
    s.Flags.set(fClientMulticast, c.multicast);
    std::string localIp;
    EXPECT_TRUE(cycle.dialup.DialupOpen(s, localIp)) << c.what;
    EXPECT_TRUE(cycle.lines.empty()) << c.what;
    EXPECT_TRUE(localIp.empty());
  }
}

TEST(DialupCycle, NothingThatCanDial) {
  kvtest::Stage stage;
  dialupfake::AddPeer(stage.root(), "provider", "");
  const std::string opening = "2 *** Opening dialup network profile 'provider'";
  // Without pppd: every cycle logs the attempt and reports one failure.
  {
    dialupfake::FakeTools tools(stage, false, true);
    Cycle cycle;
    std::string localIp;
    for (int i = 0; i < 2; ++i)
      EXPECT_FALSE(cycle.dialup.DialupOpen(DialupSettings("provider"), localIp));
    const std::string failed = "Dialup network failed; pppd is not installed";
    EXPECT_EQ(cycle.lines,
              (std::vector<std::string>{opening, "1 ERR " + failed, opening, "1 ERR " + failed}));
    EXPECT_EQ(cycle.failures, (std::vector<std::string>{failed, failed}));
  }
  // Dialling not allowed and no connection open: no server is asked, nothing is reported.
  {
    dialupfake::FakeTools tools(stage);
    Cycle cycle;
    TAKelvaneSettings s = DialupSettings("provider");
    s.Flags.reset(fDialupConnect);
    std::string localIp;
    EXPECT_FALSE(cycle.dialup.DialupOpen(s, localIp));
    EXPECT_EQ(cycle.lines, std::vector<std::string>{opening});
    EXPECT_TRUE(cycle.failures.empty());
    EXPECT_FALSE(cycle.dialup.RasConnection());
  }
}
