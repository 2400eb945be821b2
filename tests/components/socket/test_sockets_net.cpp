// Socket cases that need a network of their own: the limited broadcast to port 123, and a
// host name that does not resolve (no name server can be asked in a private namespace).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "components/socket/ASocket.h"
#include "tests/harness/harness.h"
#include "tests/components/socket/socket_helpers.h"

namespace {

#define ENTER_PRIVATE_NETWORK()                                                   \
  do {                                                                            \
    if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces"; \
    ASSERT_TRUE(kvtest::enterPrivateNetwork());                                   \
  } while (0)

int Ip(const std::string& args) {
  std::vector<std::string> argv{"ip"};
  size_t p = 0;
  while (p < args.size()) {
    size_t q = args.find(' ', p);
    if (q == std::string::npos) q = args.size();
    argv.push_back(args.substr(p, q - p));
    p = q + 1;
  }
  return kvtest::runCommand(argv);
}

}  // namespace

TEST(DatagramSocketNet, BroadcastGoesToTheLimitedBroadcastAddressPort123) {
  ENTER_PRIVATE_NETWORK();
  // An interface with a route for the broadcast to leave by; the system loops a copy back.
  // (Interfaces made here vanish with the namespace when the test process ends.)
  ASSERT_EQ(Ip("link add kvbc0 type veth peer name kvbc1"), 0);
  ASSERT_EQ(Ip("addr add 10.77.0.1/24 dev kvbc0"), 0);
  ASSERT_EQ(Ip("link set kvbc0 up"), 0);
  ASSERT_EQ(Ip("link set kvbc1 up"), 0);
  ASSERT_EQ(Ip("route add default dev kvbc0"), 0);

  int r = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(123);
  ASSERT_EQ(bind(r, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);

  TADatagramSocket d;
  d.SetPort(123);
  d.SetBroadcast(true);
  ASSERT_EQ(d.SendBuf("broadcast!", 10), 10) << d.LastErrorText();
  int on = 0, ttl = 0;
  socklen_t len = sizeof on;
  getsockopt(d.Handle(), SOL_SOCKET, SO_BROADCAST, &on, &len);
  len = sizeof ttl;
  getsockopt(d.Handle(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &len);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(ttl, 128);

  pollfd p{r, POLLIN, 0};
  ASSERT_GT(poll(&p, 1, 2000), 0);
  char buf[32];
  sockaddr_in from{};
  socklen_t fl = sizeof from;
  ssize_t n = recvfrom(r, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "broadcast!");
  close(r);
}

TEST(DatagramSocketNet, HostThatDoesNotResolveIsTriedAgainAtTheNextSend) {
  ENTER_PRIVATE_NETWORK();
  TADatagramSocket d;
  d.SetPort(37);
  d.SetHost("no-such-host.invalid");
  bool looked = false;
  d.OnHostLookup = [&](TASocket*, const std::string&) { looked = true; };
  EXPECT_EQ(d.SendBuf("x", 1), 0);
  EXPECT_NE(d.LastError(), 0);
  EXPECT_FALSE(d.LastErrorText().empty());
  EXPECT_EQ(d.Handle(), 0);
  EXPECT_FALSE(looked);
  d.SetHost("127.0.0.1");
  EXPECT_EQ(d.SendBuf("x", 1), 1);
}

TEST(ServerSocketNet, ServersOnTheTimePortsOpenAndCloseCleanly) {
  ENTER_PRIVATE_NETWORK();
  const int baseline = socktest::BaselineThreads();
  TAServerSocket tcp, udp;
  tcp.SetPort(13);
  udp.SetPort(13);
  udp.SetType(stDatagram);
  for (int i = 0; i < 3; ++i) {
    tcp.SetActive(true);
    udp.SetActive(true);
    ASSERT_TRUE(tcp.Active() && udp.Active());
    EXPECT_TRUE(kvtest::waitForTcpPort(13, std::chrono::seconds(1)));
    tcp.SetActive(false);
    udp.SetActive(false);
    EXPECT_EQ(socktest::Connect(13), -1);
  }
  EXPECT_EQ(socktest::ThreadCount(), baseline);
}
