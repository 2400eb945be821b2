// The client socket in each of its three modes, over TCP and UDP, against every misbehaving
// peer: a connection given a deadline ends by it at the latest, in every mode, and every end
// says what it was (the deadline, the peer's close, the refusal).
#include <gtest/gtest.h>

#include "components/socket/AClientSocket.h"
#include "tests/harness/peer_table.h"

namespace {

using namespace std::chrono_literals;
using kvtest::Misbehaviour;

constexpr int kDeadlineMs = 1000;

std::string ModeName(TARunningMode m) {
  return m == rmThreadBlocking ? "thread" : m == rmNonBlocking ? "non-blocking" : "blocking";
}

// Connects, says a line, reads whatever comes, and gives the connection kDeadlineMs.
void RunSocket(TARunningMode mode, TASocketType type, const std::string& address, int port,
               kvtest::RowEnd& end, kvtest::PeerClock::time_point giveUp) {
  TAClientSocket c;
  ASSERT_TRUE(c.SetMode(mode));
  c.SetType(type);
  c.SetAddress(address);
  c.SetPort(port);
  c.SetTimeout(kDeadlineMs);
  c.OnConnect = [](TAClientSocket* s) {
    s->SetDeadline(kDeadlineMs);
    EXPECT_EQ(s->SendText("hello\r\n"), 7);
  };
  c.OnRead = [](TAClientSocket* s) {
    char buffer[4096];
    s->ReceiveBuf(buffer, sizeof buffer);
  };
  c.OnDisconnect = [&end](TAClientSocket*) { end.Set("closed by the peer"); };
  c.OnError = [&end](TASocket*, TASocketError, int, const std::string& text) { end.Set(text); };
  c.Open();
  while (mode == rmBlocking && c.Wait(100) && kvtest::PeerClock::now() < giveUp) {
  }
  end.Wait(giveUp);
}

TEST(SocketEveryPeer, EveryModeEndsByItsDeadlineAndSaysWhy) {
  std::vector<kvtest::PeerRow> rows;
  for (TASocketType type : {stStream, stDatagram})
    for (TARunningMode mode : {rmThreadBlocking, rmNonBlocking, rmBlocking})
      for (const auto& peer : kvtest::EveryPeer("the answer\r\n", type == stDatagram)) {
        kvtest::PeerRow row;
        row.Component = type == stStream ? "client socket" : "client socket, datagram";
        row.Mode = ModeName(mode);
        row.Peer = peer;
        row.Bound = std::chrono::milliseconds(kDeadlineMs);
        // A datagram peer never closes: what it sends only fills the time.
        row.Cause = peer.How == Misbehaviour::Refuse ? "refused"
                    : peer.How == Misbehaviour::CloseMidAnswer && type == stStream
                        ? "closed by the peer"
                        : "timed out";
        row.Run = [mode, type](const std::string& address, int port, kvtest::RowEnd& end,
                               kvtest::PeerClock::time_point giveUp) {
          RunSocket(mode, type, address, port, end, giveUp);
        };
        rows.push_back(row);
      }
  kvtest::RunPeerTable(rows);
}

}  // namespace
