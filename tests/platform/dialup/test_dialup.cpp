// Dial-up without a network of its own: the phone book and the tools of a stage, which names
// may be dialled, pppd's exit statuses. A stage never reaches the machine's pppd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dialup/dialup.h"
#include "tests/harness/harness.h"
#include "tests/platform/dialup/dialup_fakes.h"

TEST(DialupProfiles, NamesThatMayBeDialled) {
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
  dialupfake::FakeTools tools(stage, true, false);
  EXPECT_EQ(platform::dialup::phoneBookDir(), stage.root() + "/etc/ppp/peers");
  EXPECT_EQ(platform::dialup::pidFileDir(), stage.root() + "/run");
  EXPECT_EQ(platform::dialup::toolPath("pppd"), stage.root() + "/usr/sbin/pppd");
  EXPECT_EQ(platform::dialup::toolPath("poff"), "");
  for (const char* name : {"zeta", "Alpha", "alpha~", "old.dpkg-old", "x.ucf-dist", "-x"})
    dialupfake::AddPeer(stage.root(), name, "");
  auto backend = platform::dialup::openBackend();
  EXPECT_STREQ(backend->name(), "pppd");
  EXPECT_EQ(backend->profiles(), (std::vector<std::string>{"Alpha", "zeta"}));
  EXPECT_TRUE(backend->connections().empty());
  // pppd dials; without poff pppd is told to hang up by its signal.
  EXPECT_TRUE(backend->canDial());
  EXPECT_TRUE(backend->canHangUp());

  // A pid file that names no pppd is no connection.
  std::ofstream(stage.root() + "/run/ppp0.pid") << getpid() << "\n";
  std::ofstream(stage.root() + "/run/ppp1.pid") << "999999999\n";
  std::ofstream(stage.root() + "/run/ppp2.pid") << "garbage\n";
  EXPECT_TRUE(backend->connections().empty());
}

TEST(DialupProfiles, WithoutPppdNoProfileExists) {
  kvtest::Stage stage;
  dialupfake::FakeTools tools(stage, false, true);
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

// The machine's tools, wherever PATH points, are none of a stage's: a stage without its own
// pppd has no dial-up, and nothing outside it is run.
TEST(DialupProfiles, AStageNeverRunsTheMachinesPppd) {
  kvtest::Stage stage;
  dialupfake::AddPeer(stage.root(), "provider", "");
  const std::string ran = stage.dir() + "/machine-tool-ran";
  for (const char* tool : {"pppd", "pon", "poff"})
    stage.addFakeProgram(tool, "#!/bin/sh\necho \"$0 $*\" >> " + ran + "\nexit 0\n");
  auto backend = platform::dialup::openBackend();
  EXPECT_STREQ(backend->name(), "none");
  EXPECT_EQ(platform::dialup::toolPath("pppd"), "");
  EXPECT_FALSE(backend->dial("provider", "", "", std::chrono::milliseconds(100)).connection);
  EXPECT_EQ(dialupfake::ReadAll(ran), "");
}

TEST(DialupProfiles, ExitStatusTexts) {
  EXPECT_EQ(platform::dialup::exitStatusText(10), "The PPP negotiation failed");
  EXPECT_EQ(platform::dialup::exitStatusText(19), "The login was refused by the peer");
  EXPECT_EQ(platform::dialup::exitStatusText(42), "pppd ended with status 42");
}
