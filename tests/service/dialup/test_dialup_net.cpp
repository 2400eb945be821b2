// Dial-up in a private network with stand-ins for poff and pppd whose connections are
// dummy interfaces: dialling with the password handed over a pipe, a connection found open
// in another letter case, hanging up, a link that drops while kept, and failed dials.
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/dialup/dialup.h"
#include "service/dialup/Dialup.h"
#include "tests/harness/harness.h"
#include "tests/service/dialup/dialup_fakes.h"

using dialupfake::Cycle;

namespace {

TAKelvaneSettings DialupSettings(const std::string& profile, bool hangUp) {
  TAKelvaneSettings s;
  s.Flags.set(fDialup);
  s.Flags.set(fDialupConnect);
  s.Flags.set(fDialupHangup, hangUp);
  s.DialupProfile = profile;
  s.DialupLogin = "kelvane";
  s.DialupPassword = "pass word";
  return s;
}

bool InterfaceExists(const char* name) {
  return if_nametoindex(name) != 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

}  // namespace

TEST(DialupConnection, DialUseAndHangUp) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  dialupfake::FakeTools tools(stage);
  dialupfake::AddPeer(stage.root(), "provider", "# address 10.64.64.7\n");
  Cycle cycle;
  const TAKelvaneSettings s = DialupSettings("provider", true);
  std::string localIp;
  ASSERT_TRUE(cycle.dialup.DialupOpen(s, localIp)) << testing::PrintToString(cycle.lines);
  EXPECT_EQ(localIp, "10.64.64.7");
  EXPECT_EQ(cycle.lines,
            (std::vector<std::string>{
                "2 *** Opening dialup network profile 'provider'",
                "2 *** Dialup network profile 'provider' was successfully opened; Using IP "
                "address: 10.64.64.7"}));
  EXPECT_TRUE(InterfaceExists("ppp0"));
  EXPECT_EQ(cycle.dialup.RasConnection().device, "ppp0");

  // The password came through the pipe, and is on no command line.
  EXPECT_EQ(dialupfake::ReadAll(stage.root() + "/pppd-password"), "pass word");
  const std::vector<std::string> args = Lines(dialupfake::ReadAll(stage.root() + "/pppd-args"));
  // pppd reads the profile of the stage's phone book, not the machine's of that name.
  EXPECT_EQ(args, (std::vector<std::string>{"file", stage.root() + "/etc/ppp/peers/provider",
                                            "updetach", "user", "kelvane", "plugin",
                                            "passwordfd.so", "passwordfd", "3"}));

  cycle.lines.clear();
  cycle.dialup.DialupClose(s);
  EXPECT_EQ(cycle.lines,
            std::vector<std::string>{"2 *** Closing dialup network profile 'provider'"});
  EXPECT_FALSE(cycle.dialup.RasConnection());
  EXPECT_TRUE(platform::dialup::openBackend()->connections().empty());
  EXPECT_FALSE(InterfaceExists("ppp0"));
  EXPECT_TRUE(cycle.failures.empty());
}

TEST(DialupConnection, OpenConnectionIsTakenAndHungUpToo) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  dialupfake::FakeTools tools(stage);
  dialupfake::AddPeer(stage.root(), "provider", "# address 10.64.64.9\n# device ppp3\n");
  // Up already (dialled by someone else, without a password).
  auto backend = platform::dialup::openBackend();
  platform::dialup::DialResult up = backend->dial("provider", "", "", std::chrono::seconds(10));
  ASSERT_EQ(up.error, 0) << up.errorText;
  EXPECT_EQ(up.connection.device, "ppp3");
  EXPECT_EQ(backend->localAddress(up.connection), "10.64.64.9");

  // The entry's name in other letters still finds it; nothing is dialled.
  Cycle cycle;
  const TAKelvaneSettings s = DialupSettings("PROVIDER", true);
  std::string localIp;
  ASSERT_TRUE(cycle.dialup.DialupOpen(s, localIp));
  EXPECT_EQ(localIp, "10.64.64.9");
  EXPECT_EQ(cycle.lines.back(),
            "2 *** Dialup network profile 'PROVIDER' is already open; Using IP address: "
            "10.64.64.9");
  EXPECT_EQ(
      Lines(dialupfake::ReadAll(stage.root() + "/pppd-args")),
      (std::vector<std::string>{"file", stage.root() + "/etc/ppp/peers/provider", "updetach"}));
  cycle.dialup.DialupClose(s);
  EXPECT_TRUE(backend->connections().empty());
  EXPECT_FALSE(InterfaceExists("ppp3"));
}

TEST(DialupConnection, KeptConnectionAndALinkThatDrops) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  dialupfake::FakeTools tools(stage);
  // No address yet: the requests are not bound to one.
  dialupfake::AddPeer(stage.root(), "provider", "");
  Cycle cycle;
  const TAKelvaneSettings s = DialupSettings("provider", false);
  std::string localIp = "stale";
  ASSERT_TRUE(cycle.dialup.DialupOpen(s, localIp));
  EXPECT_EQ(localIp, "");
  EXPECT_EQ(cycle.lines.back(),
            "2 *** Dialup network profile 'provider' was successfully opened; Using IP address: ");
  // Without hang-up the connection is kept: the next cycle takes it without a word.
  cycle.dialup.DialupClose(s);
  const int pid = cycle.dialup.RasConnection().pid;
  ASSERT_NE(pid, 0);
  cycle.lines.clear();
  localIp.clear();
  ASSERT_TRUE(cycle.dialup.DialupOpen(s, localIp));
  EXPECT_TRUE(cycle.lines.empty());
  EXPECT_EQ(cycle.dialup.RasConnection().pid, pid);

  // The link drops: the next cycle dials again instead of trusting the old connection.
  kill(pid, SIGTERM);
  for (int i = 0; i < 300 && !platform::dialup::openBackend()->connections().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(cycle.dialup.DialupOpen(s, localIp));
  EXPECT_EQ(cycle.lines.front(), "2 *** Opening dialup network profile 'provider'");
  EXPECT_NE(cycle.dialup.RasConnection().pid, pid);
  EXPECT_NE(cycle.dialup.RasConnection().pid, 0);
}

TEST(DialupConnection, FailedDialsAreReported) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  dialupfake::FakeTools tools(stage);
  dialupfake::AddPeer(stage.root(), "refused", "# exit 19\n");
  struct Case {
    std::string profile, text;
  };
  for (const Case& c :
       {Case{"refused", "Dialup network failed; The login was refused by the peer"},
        Case{"missing",
             "Dialup network failed; The dial-up profile was not found in the phone book"},
        Case{"../refused",
             "Dialup network failed; The dial-up profile was not found in the phone book"}}) {
    Cycle cycle;
    std::string localIp;
    EXPECT_FALSE(cycle.dialup.DialupOpen(DialupSettings(c.profile, true), localIp));
    EXPECT_EQ(cycle.lines,
              (std::vector<std::string>{"2 *** Opening dialup network profile '" + c.profile + "'",
                                        "1 ERR " + c.text}));
    EXPECT_EQ(cycle.failures, std::vector<std::string>{c.text});
    EXPECT_FALSE(cycle.dialup.RasConnection());
  }
}
