// The time client against every misbehaving peer, in both ways it runs (a query on the
// caller's thread, and its activity, which queries on a thread of its own), for each protocol
// it asks over TCP or UDP, and through a SOCKS5 proxy that misbehaves itself: each query
// ends within its waits (a connect and an answer, AnswerTimeoutMs each) and says why. The
// protocols' ports are fixed, so every row has a loopback address of its own in a network of
// the test's own.
#include <gtest/gtest.h>

#include "components/time/ATimeClient.h"
#include "tests/harness/harness.h"
#include "tests/harness/peer_table.h"

namespace {

using kvtest::Misbehaviour;

struct Protocol {
  TATimeProtocol protocol;
  const char* name;
  int port;
  bool datagram;
  std::string answer;
};

const Protocol kProtocols[] = {
    {tpTimeTcp, "Time/TCP", 37, false, std::string("\xe9\x00\x00\x00", 4)},
    {tpDayTimeTcp, "Daytime/TCP", 13, false, "Thu Jan  1 00:00:00 2026\r\n"},
    {tpNist, "NIST", 13, false, "\n61041 26-01-01 00:00:00 00 0 0  45.0 UTC(NIST) *\n"},
    {tpTimeUdp, "Time/UDP", 37, true, std::string("\xe9\x00\x00\x00", 4)},
    {tpDayTimeUdp, "Daytime/UDP", 13, true, "Thu Jan  1 00:00:00 2026\r\n"},
    {tpSntp, "SNTP", 123, true, std::string(48, '\x24')},
};

// A proxy that chooses no authentication and says the connection is made, then passes on
// what a Time server would send.
const std::string kProxyAnswer("\x05\x00\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x25", 12);

// What a query must say, by peer: an answer that is none is invalid (or, a flood of good
// Daytime datagrams, the first is taken); a proxy that ends the exchange says so.
std::string Cause(Misbehaviour how, bool datagram, bool proxied) {
  switch (how) {
    case Misbehaviour::Silent:
      return "timed out";
    case Misbehaviour::Trickle:
      // On a connection the trickled answer comes whole within the wait, and a whole answer
      // is judged at its own end, not at the close: taken, or refused for what it says. A
      // proxy's trickled reply is followed by no time at all.
      if (proxied) return "timed out";
      return datagram ? "invalid" : "invalid|a time accepted";
    case Misbehaviour::CloseMidAnswer:
      return proxied ? "closed the connection" : "invalid";
    case Misbehaviour::Flood:
      return datagram ? "invalid|a time accepted" : "invalid";
    case Misbehaviour::Refuse:
      return proxied ? "proxy server was unreachable" : "refused";
  }
  return "?";
}

void RunTime(TATimeProtocol protocol, bool activity, bool proxied, const std::string& address,
             int port, kvtest::RowEnd& end, kvtest::PeerClock::time_point giveUp) {
  TATimeClient t;
  t.SetProtocol(protocol);
  if (proxied) {
    t.SetProxyHost(address);
    t.SetProxyPort(port);
    t.SetAddress("192.0.2.1");
  } else {
    t.SetAddress(address);
  }
  t.OnError = [&end](TATimeClient* s) { end.Set(s->LastErrorText()); };
  t.OnTime = [&end](TATimeClient*) { end.Set("a time accepted"); };
  if (!activity) {
    t.GetTime();
    return end.Set("returned");  // a query that fails without a word says only this
  }
  t.SetInterval(100);
  t.SetActive(true);
  end.Wait(giveUp);
  t.SetActive(false);
}

std::string RowAddress(size_t i) {
  return "127.0." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
}

TEST(TimeEveryPeer, EveryQueryEndsWithinItsWaits) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  std::vector<kvtest::PeerRow> rows;
  for (bool activity : {false, true}) {
    for (const Protocol& p : kProtocols)
      for (auto peer : kvtest::EveryPeer(p.answer, p.datagram)) {
        peer.Address = RowAddress(rows.size());
        peer.Port = p.port;
        kvtest::PeerRow row;
        row.Component = std::string("time client, ") + p.name;
        row.Mode = activity ? "activity" : "query";
        row.Peer = peer;
        row.Bound = std::chrono::milliseconds(2 * TATimeClient::AnswerTimeoutMs);
        row.Cause = Cause(peer.How, p.datagram, false);
        const TATimeProtocol protocol = p.protocol;
        row.Run = [protocol, activity](const std::string& address, int port, kvtest::RowEnd& end,
                                       kvtest::PeerClock::time_point giveUp) {
          RunTime(protocol, activity, false, address, port, end, giveUp);
        };
        rows.push_back(row);
      }
    // Through a proxy that misbehaves: its own answers are what trickle, flood or stop.
    for (auto peer : kvtest::EveryPeer(kProxyAnswer, false)) {
      peer.Address = RowAddress(rows.size());
      kvtest::PeerRow row;
      row.Component = "time client, Time/TCP through SOCKS5";
      row.Mode = activity ? "activity" : "query";
      row.Peer = peer;
      row.Bound = std::chrono::milliseconds(3 * TATimeClient::AnswerTimeoutMs);
      row.Cause = Cause(peer.How, false, true);
      row.Run = [activity](const std::string& address, int port, kvtest::RowEnd& end,
                           kvtest::PeerClock::time_point giveUp) {
        RunTime(tpTimeTcp, activity, true, address, port, end, giveUp);
      };
      rows.push_back(row);
    }
  }
  kvtest::RunPeerTable(rows);
}

}  // namespace
