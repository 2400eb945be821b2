// The DNS query in each mode of its socket, and the whois client in each of its modes,
// against every misbehaving peer: each ends within its time-out, saying why.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "components/lookup/ADnsQuery.h"
#include "components/lookup/AWhoisClient.h"
#include "tests/harness/peer_table.h"

namespace {

using kvtest::Misbehaviour;

constexpr TARunningMode kModes[] = {rmThreadBlocking, rmNonBlocking, rmBlocking};

std::string ModeName(TARunningMode m) {
  return m == rmThreadBlocking ? "thread" : m == rmNonBlocking ? "non-blocking" : "blocking";
}

// An answer as a name server sends it (to another question: ours has its own identifier).
const std::string kDnsAnswer(
    "\x12\x34\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00\x07"
    "example\x04test\x00\x00\x01\x00\x01\xc0\x0c\x00\x01\x00\x01\x00"
    "\x00\x0e\x10\x00\x04\xc0\x00\x02\x01",
    45);

void RunDns(TARunningMode mode, const std::string& address, int port, kvtest::RowEnd& end,
            kvtest::PeerClock::time_point giveUp) {
  TADnsQuery q;
  ASSERT_TRUE(q.Socket()->SetMode(mode));
  q.Address = address;
  q.Port = port;
  q.Query = "example.test";
  q.Timeout = 1000;
  q.OnQuery = [&end](TADnsQuery*) { end.Set("an answer"); };
  q.OnError = [&end](TADnsQuery*, TASocketError, int, const std::string& text) { end.Set(text); };
  // A close that no answer and no error came before says nothing of why.
  q.OnClose = [&end](TADnsQuery*) { end.Set("closed"); };
  q.SetActive(true);
  end.Wait(giveUp);
}

TEST(LookupEveryPeer, DnsQueryEndsInEveryModeOfItsSocket) {
  std::vector<kvtest::PeerRow> rows;
  for (TARunningMode mode : kModes)
    for (const auto& peer : kvtest::EveryPeer(kDnsAnswer, true)) {
      kvtest::PeerRow row;
      row.Component = "DNS query";
      row.Mode = ModeName(mode);
      row.Peer = peer;
      row.Bound = std::chrono::milliseconds(1000);
      // What comes is no answer to our question: a byte, half an answer, another's answer.
      row.Cause = peer.How == Misbehaviour::Refuse   ? "refused"
                  : peer.How == Misbehaviour::Silent ? "timed out"
                                                     : "bad message";
      row.Run = [mode](const std::string& address, int port, kvtest::RowEnd& end,
                       kvtest::PeerClock::time_point giveUp) {
        RunDns(mode, address, port, end, giveUp);
      };
      rows.push_back(row);
    }
  kvtest::RunPeerTable(rows);
}

void RunWhois(TARunningMode mode, const std::string& address, int port, kvtest::RowEnd& end,
              kvtest::PeerClock::time_point giveUp, const std::string& query = "example.test") {
  TAWhoisClient c;
  c.Mode = mode;
  c.Host = address;
  c.Port = port;
  c.Query = query;
  c.Timeout = 1000;
  c.IdleTimeout = 1;
  c.QueryTimeout = 3;
  c.MaxAnswerSize = 4096;
  c.OnWhois = [&end, &c](QObject*) {
    end.Set("an answer of " + std::to_string(c.Lines().size()) + " lines");
  };
  c.OnError = [&end](QObject*, TASocketError, int, const std::string& text) { end.Set(text); };
  c.SetActive(true);
  end.Wait(giveUp);
  c.SetActive(false);  // a query that never connected is the caller's to end
}

TEST(LookupEveryPeer, WhoisEndsInEveryMode) {
  std::vector<kvtest::PeerRow> rows;
  for (TARunningMode mode : kModes)
    for (const auto& peer : kvtest::EveryPeer("domain: example.test\r\n", false)) {
      kvtest::PeerRow row;
      row.Component = "whois";
      row.Mode = ModeName(mode);
      row.Peer = peer;
      row.Bound = std::chrono::seconds(3);
      // A close is the end of a whois answer, however much of it came.
      row.Cause = peer.How == Misbehaviour::Refuse           ? "refused"
                  : peer.How == Misbehaviour::CloseMidAnswer ? "an answer of 1 lines"
                  : peer.How == Misbehaviour::Flood          ? "too long"
                                                             : "timed out";
      row.Run = [mode](const std::string& address, int port, kvtest::RowEnd& end,
                       kvtest::PeerClock::time_point giveUp) {
        RunWhois(mode, address, port, end, giveUp);
      };
      rows.push_back(row);
    }
  kvtest::RunPeerTable(rows);
}

// A server whose system takes the connection but which never reads: a query larger than
// both sockets' buffers is sent only in part, and the client must say so at once rather than
// wait for an answer to a question the server never had whole.
TEST(LookupEveryPeer, WhoisQueryTheServerNeverTakesEndsInEveryMode) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(listen(fd, 8), 0);  // never accepted, never read
  const std::string query(16 << 20, 'q');
  for (TARunningMode mode : kModes) {
    SCOPED_TRACE(ModeName(mode));
    kvtest::RowEnd end;
    RunWhois(mode, "127.0.0.1", ntohs(a.sin_port), end,
             kvtest::PeerClock::now() + kvtest::Ceiling(std::chrono::seconds(3)), query);
    ASSERT_TRUE(end.Ended()) << "still waiting on a query the server never had whole";
    // The query went out in part, or (a blocking send) its time-out ran out with nothing
    // more taken: either way the send is what ended it.
    EXPECT_TRUE(end.Said() == SocketErrorText(EMSGSIZE) || end.Said() == SocketErrorText(EAGAIN))
        << end.Said();
  }
  close(fd);
}

}  // namespace
