// A synchronization cycle of the client thread over a dial-up connection, in a private
// network with stand-ins for poff and pppd: the connection is dialled before the
// servers are asked, the UDP requests leave from its address, and it is hung up after the
// cycle or kept for the next one as the settings say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialup/dialup.h"
#include "service/sync/ClientThread.h"
#include "tests/components/time/net_fixtures.h"
#include "tests/harness/harness.h"
#include "tests/service/dialup/dialup_fakes.h"
#include "tests/service/sync/sync_fixtures.h"

namespace {

// Drops every log line holding "<packet>" or "Received time", so the exact lists below compare
// only the dialling, request and hang-up lines.
std::vector<std::string> WithoutPackets(const std::vector<std::string>& logs) {
  std::vector<std::string> out;
  for (const std::string& l : logs)
    if (l.find("<packet>") == std::string::npos && l.find("Received time") == std::string::npos)
      out.push_back(l);
  return out;
}

}  // namespace

TEST(DialupCycle, ServersAreAskedOverTheDialledConnection) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  dialupfake::FakeTools tools(stage);
  dialupfake::AddPeer(stage.root(), "provider", "# address 10.64.64.7\n");
  tcfix::UdpServer sntp("127.0.0.1", 123,
                        [](int fd, const tcfix::Bytes& req, const sockaddr_in& to) {
                          tcfix::UdpServer::Send(fd, tcfix::SntpReply(req), to);
                        });
  ASSERT_TRUE(sntp.ok());

  synctest::SettingsBox settings;
  settings.Change([](TAKelvaneSettings& s) {
    // Dial-up is on, the profile is dialled before the servers are asked, and it is hung up after
    // the cycle.
    s.Flags.set(fDialup).set(fDialupConnect).set(fDialupHangup);
    s.DialupProfile = "provider";
    s.DialupLogin = "kelvane";
    s.DialupPassword = "secret";
    s.HostList = {"127.0.0.1=0"};
  });
  TKelvaneClientThread t(settings.Source());
  synctest::Collector events;
  events.Bind(t);
  t.SyncCycle();

  // The order is the point: opened before the request goes out, closed only after it.
  EXPECT_EQ(WithoutPackets(events.Logs()),
            (std::vector<std::string>{
                "2|||***|Opening dialup network profile 'provider'",
                "2|||***|Dialup network profile 'provider' was successfully opened; Using IP "
                "address: 10.64.64.7",
                "2|SNTP|127.0.0.1|<--|Requesting time from '127.0.0.1'",
                "2|||***|Closing dialup network profile 'provider'"}));
  ASSERT_EQ(events.Results().size(), 1u);
  EXPECT_EQ(events.Results()[0].ErrorCode, 0);
  // The request left from the connection's address.
  EXPECT_EQ(sntp.lastSourceAddress.load(), 0x0A404007u);
  // After hang-up no connection is left in the backend.
  EXPECT_TRUE(platform::dialup::openBackend()->connections().empty());
  // The password must reach no log line at all.
  EXPECT_EQ(events.CountLogs("secret"), 0);

  // Kept without hang-up: the next cycle takes it silently, its requests unbound.
  settings.Change([](TAKelvaneSettings& s) { s.Flags.reset(fDialupHangup); });
  // With hang-up off this cycle dials and keeps the connection, so the one after finds it already
  // open.
  t.SyncCycle();
  ASSERT_EQ(platform::dialup::openBackend()->connections().size(), 1u);
  const size_t before = events.Logs().size();
  t.SyncCycle();
  const std::vector<std::string> logs = events.Logs();
  ASSERT_GT(logs.size(), before);
  // The first new line is the request itself, with no "Opening" line, so the kept connection is
  // taken without a word.
  EXPECT_EQ(logs[before], "2|SNTP|127.0.0.1|<--|Requesting time from '127.0.0.1'");
  EXPECT_EQ(sntp.lastSourceAddress.load(), 0x7F000001u);
  // One result per cycle, three cycles in all.
  EXPECT_EQ(events.Results().size(), 3u);
}

TEST(DialupCycle, FailedDialAsksNoServer) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  dialupfake::FakeTools tools(stage);
  dialupfake::AddPeer(stage.root(), "provider", "# exit 10\n");
  tcfix::UdpServer sntp("127.0.0.1", 123,
                        [](int fd, const tcfix::Bytes& req, const sockaddr_in& to) {
                          tcfix::UdpServer::Send(fd, tcfix::SntpReply(req), to);
                        });
  synctest::SettingsBox settings;
  settings.Change([](TAKelvaneSettings& s) {
    s.Flags.set(fDialup).set(fDialupConnect).set(fDialupHangup);
    s.DialupProfile = "provider";
    s.HostList = {"127.0.0.1=0"};
  });
  TKelvaneClientThread t(settings.Source());
  synctest::Collector events;
  events.Bind(t);
  t.SyncCycle();
  const std::string text = "Dialup network failed; The PPP negotiation failed";
  EXPECT_EQ(events.Logs(),
            (std::vector<std::string>{"2|||***|Opening dialup network profile 'provider'",
                                      "1|||ERR|" + text}));
  // A failed dial still yields exactly one result, carrying the error and no host, while the
  // server sees zero requests.
  ASSERT_EQ(events.Results().size(), 1u);
  const TKelvaneSyncResult r = events.Results()[0];
  EXPECT_NE(r.ErrorCode, 0);
  EXPECT_EQ(r.ErrorText, text);
  EXPECT_EQ(r.HostName, "");
  EXPECT_EQ(r.HostAddr, "");
  EXPECT_EQ(sntp.requests.load(), 0);
}
