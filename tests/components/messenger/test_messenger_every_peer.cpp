// The messenger client in the two modes it runs in, against every misbehaving notification
// server: a sign-in ends within Timeout, saying why; the blocking mode, which would hold the
// caller's thread for a whole session, is refused where it is set.
#include <gtest/gtest.h>

#include "components/messenger/AIMClient.h"
#include "tests/harness/peer_table.h"

namespace {

using kvtest::Misbehaviour;

constexpr int kSignInMs = 2000;

void RunSignIn(TARunningMode mode, const std::string& address, int port, kvtest::RowEnd& end,
               kvtest::PeerClock::time_point giveUp) {
  TAIMClient c;
  ASSERT_TRUE(c.SetMode(mode));
  c.Host = address;
  c.Port = port;
  c.Login = "user@example.test";
  c.Timeout = kSignInMs;
  c.OnError = [&end](TAIMClient*, int, const std::string& text) { end.Set(text); };
  c.OnConnect = [&end](TAIMClient*) { end.Set("signed in"); };
  c.OnDisconnect = [&end](TAIMClient*) { end.Set("disconnected"); };
  c.SetActive(true);
  end.Wait(giveUp);
  c.SetActive(false);
}

TEST(MessengerEveryPeer, ASignInEndsWithinItsTimeInEveryMode) {
  std::vector<kvtest::PeerRow> rows;
  for (TARunningMode mode : {rmThreadBlocking, rmNonBlocking})
    // A line that never ends: a flood of it outgrows a line, a trickle the sign-in's time.
    for (const auto& peer : kvtest::EveryPeer("VER 1 MSNP9 CVR0 " + std::string(400, 'x'), false)) {
      kvtest::PeerRow row;
      row.Component = "messenger";
      row.Mode = mode == rmThreadBlocking ? "thread" : "non-blocking";
      row.Peer = peer;
      row.Bound = std::chrono::milliseconds(kSignInMs);
      row.Cause = peer.How == Misbehaviour::Refuse           ? "refused"
                  : peer.How == Misbehaviour::CloseMidAnswer ? "closed"
                  : peer.How == Misbehaviour::Flood          ? "protocol error"
                                                             : "timed out";
      row.Run = [mode](const std::string& address, int port, kvtest::RowEnd& end,
                       kvtest::PeerClock::time_point giveUp) {
        RunSignIn(mode, address, port, end, giveUp);
      };
      rows.push_back(row);
    }
  kvtest::RunPeerTable(rows);
}

TEST(MessengerEveryPeer, TheBlockingModeIsRefused) {
  TAIMClient c;
  EXPECT_FALSE(c.SetMode(rmBlocking));
  EXPECT_EQ(c.Mode(), rmThreadBlocking);
  EXPECT_TRUE(c.SetMode(rmNonBlocking));
  EXPECT_EQ(c.Mode(), rmNonBlocking);
}

}  // namespace
