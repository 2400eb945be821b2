// Dial-up without a network of its own: the phone book of a stage, which names may reach
// pon, pppd's exit statuses, and what a cycle's dial-up step does when nothing can be
// dialled (no pppd, no pon, dialling not allowed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialup.h"
#include "service/Dialup.h"
#include "tests/harness/harness.h"
#include "tests/service/dialup_fakes.h"

namespace {

bool MachineHasPppd() {
  return access("/usr/sbin/pppd", X_OK) == 0 || access("/sbin/pppd", X_OK) == 0;
}

// A cycle's dial-up step with its log lines and failures.
struct Cycle {
  TKelvaneDialup dialup;
  std::vector<std::string> lines;
  std::vector<std::string> failures;
  Cycle() {
    dialup.OnLog = [this](int level, const std::string& topic, const std::string& text) {
      lines.push_back(std::to_string(level) + " " + topic + " " + text);
    };
    dialup.OnFailure = [this](const std::string& text) { failures.push_back(text); };
  }
};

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

TEST(DialupProfiles, NamesThatMayReachPon) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"provider", true},
      {"T-Online_2.dsl", true},
      {"", false},
      {"-option", false},
      {".hidden", false},
      {"../../etc/passwd", false},
      {"a/b", false},
      {"two words", false},
      {"tab\there", false},
      {"new\nline", false},
      {std::string(255, 'p'), true},
      {std::string(256, 'p'), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::dialup::isValidProfileName(c.name), c.valid) << c.name;
}

TEST(DialupProfiles, PhoneBookOfTheStage) {
  kvtest::Stage stage;
  dialupfake::FakeTools tools(stage.dir() + "/bin", true, false, false);
  EXPECT_EQ(platform::dialup::phoneBookDir(), stage.root() + "/etc/ppp/peers");
  EXPECT_EQ(platform::dialup::pidFileDir(), stage.root() + "/run");
  for (const char* name : {"zeta", "Alpha", "alpha~", "old.dpkg-old", "x.ucf-dist", "-x"})
    dialupfake::AddPeer(stage.root(), name, "");
  auto backend = platform::dialup::openBackend();
  EXPECT_STREQ(backend->name(), "pppd");
  EXPECT_EQ(backend->profiles(), (std::vector<std::string>{"Alpha", "zeta"}));
  EXPECT_TRUE(backend->connections().empty());
  EXPECT_FALSE(backend->canDial());  // no pon
  EXPECT_FALSE(backend->canHangUp());

  // A pid file that names no pppd is no connection.
  std::ofstream(stage.root() + "/run/ppp0.pid") << getpid() << "\n";
  std::ofstream(stage.root() + "/run/ppp1.pid") << "999999999\n";
  std::ofstream(stage.root() + "/run/ppp2.pid") << "garbage\n";
  EXPECT_TRUE(backend->connections().empty());
}

TEST(DialupProfiles, WithoutPppdNoProfileExists) {
  if (MachineHasPppd()) GTEST_SKIP() << "pppd is installed on this machine";
  kvtest::Stage stage;
  dialupfake::FakeTools tools(stage.dir() + "/bin", false, true, true);
  dialupfake::AddPeer(stage.root(), "provider", "");
  auto backend = platform::dialup::openBackend();
  EXPECT_STREQ(backend->name(), "none");
  EXPECT_TRUE(backend->profiles().empty());
  EXPECT_FALSE(backend->canDial());
  platform::dialup::DialResult r =
      backend->dial("provider", "", "", std::chrono::milliseconds(100));
  EXPECT_NE(r.error, 0);
  EXPECT_FALSE(r.connection);
}

TEST(DialupProfiles, ExitStatusTexts) {
  EXPECT_EQ(platform::dialup::exitStatusText(10), "The PPP negotiation failed");
  EXPECT_EQ(platform::dialup::exitStatusText(19), "The login was refused by the peer");
  EXPECT_EQ(platform::dialup::exitStatusText(42), "pppd ended with status 42");
}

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
  if (!MachineHasPppd()) {
    dialupfake::FakeTools tools(stage.dir() + "/none", false, true, true);
    Cycle cycle;
    std::string localIp;
    for (int i = 0; i < 2; ++i)
      EXPECT_FALSE(cycle.dialup.DialupOpen(DialupSettings("provider"), localIp));
    const std::string failed = "Dialup network failed; RASAPI32.DLL was not found";
    EXPECT_EQ(cycle.lines,
              (std::vector<std::string>{opening, "1 ERR " + failed, opening, "1 ERR " + failed}));
    EXPECT_EQ(cycle.failures, (std::vector<std::string>{failed, failed}));
  }
  // pppd without pon: nothing is open and nothing can be dialled.
  {
    dialupfake::FakeTools tools(stage.dir() + "/nopon", true, false, false);
    Cycle cycle;
    std::string localIp;
    EXPECT_FALSE(cycle.dialup.DialupOpen(DialupSettings("provider"), localIp));
    const std::string failed = "Dialup network failed; Error loading RASAPI32.DLL";
    EXPECT_EQ(cycle.lines, (std::vector<std::string>{opening, "1 ERR " + failed}));
    EXPECT_EQ(cycle.failures, std::vector<std::string>{failed});
  }
  // Dialling not allowed and no connection open: no server is asked, nothing is reported.
  {
    dialupfake::FakeTools tools(stage.dir() + "/all");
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
