// Ping and trace route against every peer ICMP can have: a host that never answers, a way the
// system refuses, and a flood of echo replies that are not ours. Each run ends after its
// requests, each request within Timeout, and says what each one met. (ICMP has no stream: a
// peer cannot trickle an answer or close in the middle of one.)
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "components/hosttools/APing.h"
#include "tests/harness/harness.h"
#include "tests/harness/peer_table.h"
#include "tests/harness/silent_network.h"

namespace {

using kvtest::Misbehaviour;

// Echo replies to 127.0.0.1 from an identifier of nobody's, back to back, until it goes.
class ReplyFlood {
 public:
  ReplyFlood() {
    fd_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    thread_ = std::thread([this] {
      unsigned char reply[16] = {0, 0, 0, 0, 0xBE, 0xEF, 0, 1};
      reply[2] = 0x41;  // the checksum of this message
      reply[3] = 0x10;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      while (!stop_) {
        (void)!sendto(fd_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~ReplyFlood() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void RunPing(bool trace, const std::string& host, kvtest::RowEnd& end,
             kvtest::PeerClock::time_point giveUp) {
  TAPing p;
  std::string met;
  const auto status = [&met](TAPingError s) {
    met += s == peTimeout        ? "timed out; "
           : s == peForeignReply ? "a foreign reply; "
           : s == peUnreachable  ? "unreachable; "
                                 : "status " + std::to_string(s) + "; ";
  };
  p.OnPing = [&](TAPing*, const std::string&, int, int, int, TAPingError s) { status(s); };
  p.OnTraceRoute = [&](TAPing*, const std::string&, const std::string&, int, TAPingError s) {
    status(s);
  };
  p.OnError = [&met](TAPing*, int, const std::string& text) { met += text + "; "; };
  p.OnClose = [&](TAPing*) { end.Set(met + "closed"); };
  p.SetHost(host);
  p.SetTraceRoute(trace);
  p.Count = 2;
  p.Delay = 100;
  p.Timeout = 300;
  p.SetActive(true);
  end.Wait(giveUp);
}

TEST(PingEveryPeer, EveryRunEndsAfterItsRequestsAndSaysWhatEachMet) {
  ENTER_PRIVATE_NETWORK();
  {
    std::ofstream ignore("/proc/sys/net/ipv4/icmp_echo_ignore_all");
    ignore << "1";  // loopback never answers an echo request
  }
  ASSERT_TRUE(kvtest::RouteIntoRefusal());
  // Every ICMP socket hears the flood: its rows run after the others.
  std::vector<kvtest::PeerRow> rows, floodRows;
  for (bool trace : {false, true})
    for (Misbehaviour how : {Misbehaviour::Silent, Misbehaviour::Refuse, Misbehaviour::Flood}) {
      kvtest::PeerRow row;
      row.Component = "ping";
      row.Mode = trace ? "trace route" : "ping";
      row.Peer.How = how;
      row.Bound = std::chrono::milliseconds(2 * (100 + 300));
      row.Cause = how == Misbehaviour::Silent   ? "timed out; timed out; closed"
                  : how == Misbehaviour::Refuse ? "no route to host"
                                                : "a foreign reply";
      // Loopback is silent, but for the flood that reaches it; 198.19.0.1 is refused.
      const std::string host = how == Misbehaviour::Refuse  ? "198.19.0.1"
                               : how == Misbehaviour::Flood ? "127.0.0.1"
                                                            : "127.0.0.2";
      row.Run = [trace, host](const std::string&, int, kvtest::RowEnd& end,
                              kvtest::PeerClock::time_point giveUp) {
        RunPing(trace, host, end, giveUp);
      };
      (how == Misbehaviour::Flood ? floodRows : rows).push_back(row);
    }
  kvtest::RunPeerTable(rows);
  ReplyFlood flood;
  kvtest::RunPeerTable(floodRows);
}

}  // namespace
