// The active-ports component in a private network, against sockets the test opens itself:
// which endpoints are listed under which filters, their texts and process, what a refresh
// reports as changed, and the statistics.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <random>
#include <vector>

#include "components/hosttools/AActivePorts.h"
#include "tests/harness/fuzz.h"
#include "tests/harness/harness.h"
#include "tests/harness/proportion.h"

namespace {

sockaddr_in Endpoint(const char* addr, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr, &a.sin_addr);
  return a;
}

int Port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

int Listen(const char* addr, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = Endpoint(addr, port);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(fd, 4);
  return fd;
}

// A connection from -> to; returns the client and accepted server descriptors.
std::pair<int, int> Connect(const char* from, int listener, const char* to) {
  int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local = Endpoint(from, 0);
  bind(c, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in remote = Endpoint(to, Port(listener));
  EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0);
  int s = accept(listener, nullptr, nullptr);
  return {c, s};
}

void Pump(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

const TAPortData* Find(const TAActivePorts& ap, int protocol, int localPort,
                       const std::string& localAddress = "") {
  for (int i = 0; i < ap.Ports().Count(); ++i) {
    const TAPortData* d = ap.Ports().Data(i);
    if (d->Protocol == protocol && d->LocalPort == localPort &&
        (localAddress.empty() || d->LocalAddress == localAddress))
      return d;
  }
  return nullptr;
}

std::string ExeName() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  path[n > 0 ? n : 0] = 0;
  std::string s(path);
  return s.substr(s.rfind('/') + 1);
}

}  // namespace

TEST(ActivePorts, NoIntervalNoRefresh) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  TAActivePorts ap;
  int events = 0;
  ap.OnChange = ap.OnTcpStatChange = ap.OnIpStatChange =
      ap.OnUdpStatChange = [&](TAActivePorts*) { ++events; };
  ap.ShowUnconnected = true;
  int l = Listen("0.0.0.0", 0);
  ap.SetActive(true);
  EXPECT_TRUE(ap.Active());
  Pump([] { return false; }, 200);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(ap.Ports().Count(), 0);
  close(l);
}

TEST(ActivePorts, EstablishedOnlyUnlessUnconnectedShown) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  int listener = Listen("0.0.0.0", 0);
  auto [c1, s1] = Connect("127.0.0.2", listener, "127.0.0.3");  // listed
  auto [c2, s2] = Connect("127.0.0.1", listener, "127.0.0.1");  // loopback: hidden
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in ua = Endpoint("0.0.0.0", 0);
  bind(udp, reinterpret_cast<sockaddr*>(&ua), sizeof ua);

  TAActivePorts ap;
  int changes = 0;
  ap.OnChange = [&](TAActivePorts*) { ++changes; };
  ap.Interval = 30;
  ap.SetActive(true);
  Pump([&] { return changes > 0; });
  ASSERT_EQ(changes, 1);
  ASSERT_EQ(ap.Ports().Count(), 2) << "both ends of the 127.0.0.2 connection, nothing else";
  const TAPortData* client = Find(ap, 0, Port(c1), "127.0.0.2");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->State, 5);
  EXPECT_EQ(client->StateText, "ESTABLISHED");
  EXPECT_EQ(client->RemoteAddress, "127.0.0.3");
  EXPECT_EQ(client->RemotePort, Port(listener));
  EXPECT_EQ(client->ProcessId, getpid());
  EXPECT_EQ(client->ProcessName, ExeName());
  EXPECT_EQ(client->RemoteHost, "");  // ResolveNames is off
  EXPECT_NE(Find(ap, 0, Port(listener), "127.0.0.3"), nullptr);

  // A refresh without differences reports nothing.
  Pump([] { return false; }, 150);
  EXPECT_EQ(changes, 1);

  // Showing the loopback and the unconnected: the listener, the UDP socket and the
  // 127.0.0.1 connection come in one change.
  ap.ShowUnconnected = true;
  ap.ShowLoopback = true;
  Pump([&] { return changes > 1; });
  EXPECT_EQ(changes, 2);
  const TAPortData* l = Find(ap, 0, Port(listener), "0.0.0.0");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->State, 2);
  EXPECT_EQ(l->StateText, "LISTEN");
  EXPECT_EQ(l->RemoteAddress, "");
  const TAPortData* u = Find(ap, 1, Port(udp));
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->State, 2);
  EXPECT_EQ(u->StateText, "LISTEN");
  EXPECT_EQ(u->LocalAddress, "0.0.0.0");
  EXPECT_EQ(u->RemotePort, 0);
  EXPECT_EQ(u->ProcessId, getpid());
  EXPECT_NE(Find(ap, 0, Port(c2), "127.0.0.1"), nullptr);
  const int firstSeen = l->FirstSeen;

  // The client closes: both ends change state. Each change reports a removal together
  // with its replacement (the count never drops), and the listener keeps its entry.
  const int count = ap.Ports().Count();
  std::vector<int> counts;
  ap.OnChange = [&](TAActivePorts* s) {
    ++changes;
    counts.push_back(s->Ports().Count());
  };
  shutdown(c1, SHUT_WR);
  auto stateOf = [&](int port, const char* addr) {
    const TAPortData* d = Find(ap, 0, port, addr);
    return d ? d->StateText : std::string();
  };
  // Clang before 16 refuses a lambda that captures a structured binding.
  const int client1 = c1;
  Pump([&] {
    return stateOf(Port(listener), "127.0.0.3") == "CLOSEWAIT" &&
           stateOf(Port(client1), "127.0.0.2") == "FINWAIT2";
  });
  EXPECT_EQ(stateOf(Port(listener), "127.0.0.3"), "CLOSEWAIT");
  EXPECT_EQ(stateOf(Port(c1), "127.0.0.2"), "FINWAIT2");
  ASSERT_FALSE(counts.empty());
  for (int n : counts) EXPECT_EQ(n, count);
  EXPECT_EQ(Find(ap, 0, Port(listener), "0.0.0.0")->FirstSeen, firstSeen);
  const int settled = changes;

  // Switching the unconnected off: the reader itself leaves those TCP rows out, so they go;
  // the UDP entry, which no reader filters, stays.
  ap.ShowUnconnected = false;
  Pump([&] { return changes > settled; });
  Pump([] { return false; }, 100);
  EXPECT_EQ(changes, settled + 1);
  EXPECT_EQ(Find(ap, 0, Port(listener), "0.0.0.0"), nullptr);
  EXPECT_EQ(Find(ap, 0, Port(c1), "127.0.0.2"), nullptr);
  EXPECT_NE(Find(ap, 1, Port(udp)), nullptr);
  EXPECT_NE(Find(ap, 0, Port(c2), "127.0.0.1"), nullptr);

  ap.SetActive(false);
  EXPECT_EQ(ap.Ports().Count(), 0);
  for (int fd : {c1, s1, c2, s2, listener, udp}) close(fd);
}

TEST(ActivePorts, ServiceNamesAndReverseNames) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  int http = Listen("0.0.0.0", 80);
  int plain = Listen("0.0.0.0", 49152);
  TAActivePorts ap;
  int changes = 0;
  ap.OnChange = [&](TAActivePorts*) { ++changes; };
  ap.ShowUnconnected = true;
  ap.ResolveNames = true;
  ap.Interval = 30;
  ap.SetActive(true);
  Pump([&] { return changes > 0; });
  const TAPortData* h = Find(ap, 0, 80);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->LocalService, TAActivePorts::ServiceName(80));
  EXPECT_EQ(h->LocalService, "http");
  EXPECT_EQ(h->RemoteHost, "localhost");  // the unspecified remote address
  const TAPortData* p = Find(ap, 0, 49152);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->LocalService, "49152");
  EXPECT_EQ(ap.ResolveAddress("192.0.2.77"), "");  // nothing answers in here
  close(http);
  close(plain);
}

TEST(ActivePorts, MibViewListsWithoutProcesses) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  int listener = Listen("0.0.0.0", 0);
  auto [c, s] = Connect("127.0.0.2", listener, "127.0.0.3");
  TAActivePorts ap;
  int changes = 0;
  ap.OnChange = [&](TAActivePorts*) { ++changes; };
  ap.SnmpMode = true;
  ap.Interval = 30;
  ap.SetActive(true);
  Pump([&] { return changes > 0; });
  ASSERT_EQ(ap.Ports().Count(), 2);  // the reader filters nothing; the change detection does
  EXPECT_EQ(ap.Ports().Data(0)->ProcessId, 0);
  EXPECT_EQ(ap.Ports().Data(0)->ProcessName, "");
  ap.ShowUnconnected = true;
  Pump([&] { return changes > 1; });
  EXPECT_NE(Find(ap, 0, Port(listener), "0.0.0.0"), nullptr);
  for (int fd : {c, s, listener}) close(fd);
}

TEST(ActivePorts, StatisticsChangesAreReported) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  TAActivePorts ap;
  int tcp = 0, ip = 0, udp = 0;
  ap.OnTcpStatChange = [&](TAActivePorts*) { ++tcp; };
  ap.OnIpStatChange = [&](TAActivePorts*) { ++ip; };
  ap.OnUdpStatChange = [&](TAActivePorts*) { ++udp; };
  ap.Interval = 30;
  ap.SetActive(true);
  // The first refresh of a new component reports every group that is not all zero.
  Pump([&] { return ip > 0 && tcp > 0; });
  EXPECT_EQ(ip, 1);
  EXPECT_EQ(tcp, 1);  // RtoMin, RtoMax and MaxConn are never zero
  EXPECT_EQ(ap.TcpStats().RtoAlgorithmName, "<Unknown>");
  EXPECT_GE(ap.IpStats().NumIf, 1u);
  const uint32_t before = ap.UdpStats().OutDatagrams;
  const int udpEvents = udp;

  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = Endpoint("127.0.0.1", 9);
  for (int i = 0; i < 5; ++i) sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  Pump([&] { return udp > udpEvents; });
  EXPECT_GT(udp, udpEvents);
  EXPECT_GE(ap.UdpStats().OutDatagrams, before + 5);
  EXPECT_GE(ap.UdpStats().NoPorts, 5u);
  close(fd);

  // Deactivation keeps the counters: a new activation reports only groups that changed.
  ap.SetActive(false);
  const int ipEvents = ip;
  ap.SetActive(true);
  Pump([] { return false; }, 150);
  EXPECT_LE(ip - ipEvents, 1);
}

TEST(ActivePorts, DataObjects) {
  TAPortData a, b;
  a.LocalPort = 80;
  a.ProcessName = "x";
  a.LocalService = "http";
  a.RemoteHost = "h";
  b.Assign(a);
  EXPECT_TRUE(b.SameAs(a));
  b.LocalService = "www";  // names and FirstSeen take no part
  b.RemoteHost.clear();
  b.FirstSeen = a.FirstSeen + 5;
  EXPECT_TRUE(b.SameAs(a));
  b.ProcessName = "X";  // compared exactly
  EXPECT_FALSE(b.SameAs(a));

  TAOpenPortList list;
  TAPortData* first = list.AddData();
  list.AddData();
  EXPECT_EQ(list.Data(2), nullptr);
  EXPECT_EQ(list.Data(-1), nullptr);
  list.DeleteData(7);
  list.DeleteData(1);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Data(0), first);
  list.FreeAll();
  EXPECT_EQ(list.Count(), 0);

  platform::netstat::TcpStatistics r{};
  TATcpStatData t;
  for (auto [algorithm, name] :
       std::vector<std::pair<uint32_t, std::string>>{{2, "Constant Time-out"},
                                                     {3, "MIL-STD-1778"},
                                                     {4, "Van Jacobson's Algorithm"},
                                                     {1, "<Unknown>"}}) {
    r.RtoAlgorithm = algorithm;
    t.Assign(r);
    EXPECT_EQ(t.RtoAlgorithmName, name);
  }
  EXPECT_EQ(TAActivePorts::StateName(0), "UNDEFINED");
  EXPECT_EQ(TAActivePorts::StateName(12), "TCBDISCARD");
  EXPECT_EQ(TAActivePorts::StateName(13), "UNDEFINED");
  EXPECT_EQ(TAActivePorts::AddressText(0, true), "0.0.0.0");
  EXPECT_EQ(TAActivePorts::AddressText(0, false), "");
  EXPECT_EQ(TAActivePorts::AddressText(htonl(0xC0000201), false), "192.0.2.1");
}

// Merges of random readings against the plain rule, in the small: rows alike but for one key
// field, a row twice in one reading (the first copy is the one added), rows gone and new in one
// reading, and both filters. The list keeps its own copy of a row that stays (its texts
// outside the key are not taken from the reading) and keeps its order.
TEST(ActivePorts, MergeFollowsThePlainRuleOnRandomReadings) {
  std::mt19937 random(62);
  const auto pick = [&](int n) { return int(random() % unsigned(n)); };
  const auto key = [](const TAPortData& d) { return TAActivePorts::RowKey(d); };
  std::vector<TAPortData> model;  // what the list must hold, in order
  std::vector<TAPortData> last;   // the reading before
  TAOpenPortList list;
  for (int step = 0; step < 400; ++step) {
    TAOpenPortList reading;
    for (int n = pick(16); n > 0; --n) {
      TAPortData* d = reading.AddData();
      // A copy of a row before it in the reading or of one of the reading before (most rows
      // stay from one reading to the next), or each key field one of two values: many rows
      // differ in one field only.
      if (reading.Count() > 1 && pick(4) == 0) {
        d->Assign(*reading.Data(pick(reading.Count() - 1)));
      } else if (!last.empty() && pick(3) != 0) {
        d->Assign(last[size_t(pick(int(last.size())))]);
      } else {
        d->Protocol = uint8_t(pick(2));
        d->State = pick(2) ? 5 : 2;
        d->LocalPort = 1 + pick(2);
        d->RemotePort = 1 + pick(2);
        d->ProcessId = 1 + pick(2);
        d->LocalAddress = pick(2) ? "127.0.0.1" : "10.0.0.1";
        d->RemoteAddress = pick(2) ? "" : "10.0.0.2";
        d->ProcessName = pick(2) ? "a" : "ab";
      }
      d->StateText = "copy " + std::to_string(step) + "." + std::to_string(reading.Count());
    }
    const bool unconnected = pick(2), loopback = pick(2);
    // The plain rule, walked row by row.
    bool changed = false;
    std::vector<TAPortData> kept;
    for (const TAPortData& old : model) {
      bool stays = false;
      for (int j = 0; j < reading.Count(); ++j) stays |= key(*reading.Data(j)) == key(old);
      if (stays) kept.push_back(old);
      changed |= !stays;
    }
    model = kept;
    for (int j = 0; j < reading.Count(); ++j) {
      const TAPortData& row = *reading.Data(j);
      if ((!unconnected && row.State != 5) || (!loopback && row.LocalAddress == "127.0.0.1"))
        continue;
      bool listed = false;
      for (const TAPortData& d : model) listed |= key(d) == key(row);
      if (!listed) model.push_back(row), changed = true;
    }
    ASSERT_EQ(TAActivePorts::MergeRows(list, reading, unconnected, loopback), changed) << step;
    ASSERT_EQ(list.Count(), int(model.size())) << step;
    for (int i = 0; i < list.Count(); ++i) {
      ASSERT_EQ(key(*list.Data(i)), key(model[size_t(i)])) << step << " row " << i;
      ASSERT_EQ(list.Data(i)->StateText, model[size_t(i)].StateText) << step << " row " << i;
    }
    last.clear();
    for (int j = 0; j < reading.Count(); ++j) last.push_back(*reading.Data(j));
    reading.FreeAll();
  }
  list.FreeAll();
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

TEST(ActivePorts, ThousandsOfSocketsAreComparedInOnePass) {
  // Up to 20,000 listening sockets, as many as the descriptor limit allows: each refresh
  // compared every row with every row of the last, and looked up two service names a row.
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  const int n = int(std::min<rlim_t>(20000, lim.rlim_cur > 512 ? lim.rlim_cur - 256 : 0));
  if (n < 2000) GTEST_SKIP() << "too few descriptors: " << lim.rlim_cur;
  std::vector<int> sockets;
  for (int i = 0; i < n; ++i) sockets.push_back(Listen("0.0.0.0", 0));
  TAActivePorts ap;
  ap.ShowUnconnected = true;
  ap.SetActive(true);
  const std::size_t bytes = std::size_t(n) * 150;  // a row of the kernel's table
  kvtest::ExpectBoundedWork("the first refresh", bytes, [&] { ap.Refresh(); });
  EXPECT_EQ(ap.Ports().Count(), n);
  for (int i = 0; i < n; i += 2) close(sockets[std::size_t(i)]);
  // Once the service names are known, a refresh costs little per row: bounded at a tenth of
  // the fuzz driver's time per byte, some ten times what it takes.
  kvtest::FuzzLimits perRow;
  perRow.msPerKiB = 0.5;
  kvtest::ExpectBoundedWork(
      "a refresh after half closed", bytes, [&] { ap.Refresh(); }, perRow);
  EXPECT_EQ(ap.Ports().Count(), n / 2);
  const TAPortData* kept = Find(ap, 0, Port(sockets[1]));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->StateText, "LISTEN");
  for (int i = 1; i < n; i += 2) close(sockets[std::size_t(i)]);
}

// Rows whose keys share one hash of the standard library's (the rows alike up to the process
// name, which the reading takes from the process itself): a reading of them, merged into the
// list of the one before with half of them gone, costs time in proportion to the rows.
TEST(ActivePorts, RowsMadeToShareAHashAreMergedInProportion) {
  TAPortData like;
  like.State = 5;
  like.LocalPort = 123;
  like.RemotePort = 40000;
  like.ProcessId = 77;
  like.LocalAddress = "10.0.0.11";
  like.RemoteAddress = "10.0.0.22";
  // The key up to the process name, in whole 8-byte words: the names collide after it.
  const std::string head = TAActivePorts::RowKey(like);
  ASSERT_EQ(head.size() % 8, 0u);
  auto rows = [&](const std::vector<std::string>& keys, size_t from, TAOpenPortList& out) {
    for (size_t i = from; i < keys.size(); ++i) {
      TAPortData* d = out.AddData();
      d->Assign(like);
      d->ProcessName = keys[i].substr(head.size());
    }
  };
  {
    const std::vector<std::string> two = kvtest::StdHashCollidingNames(2, 0, head);
    TAPortData a, b;
    a.Assign(like), b.Assign(like);
    a.ProcessName = two[0].substr(head.size());
    b.ProcessName = two[1].substr(head.size());
    ASSERT_NE(TAActivePorts::RowKey(a), TAActivePorts::RowKey(b));
    ASSERT_EQ(std::hash<std::string>{}(TAActivePorts::RowKey(a)),
              std::hash<std::string>{}(TAActivePorts::RowKey(b)));
  }
  // 1,000 and 10,000 rows: a reading of the kernel's size, whose rows (some 300 bytes of
  // key and eight texts each) stay near the caches, as the other keyed tables' tests do.
  kvtest::ExpectCollidingNamesInProportion(
      "the merge", 1000,
      [&](const std::vector<std::string>& keys) {
        TAOpenPortList list, reading;
        rows(keys, 0, reading);
        EXPECT_TRUE(TAActivePorts::MergeRows(list, reading, false, false));
        reading.FreeAll();
        rows(keys, keys.size() / 2, reading);  // the first half gone
        EXPECT_TRUE(TAActivePorts::MergeRows(list, reading, false, false));
        EXPECT_EQ(size_t(list.Count()), keys.size() - keys.size() / 2);
        EXPECT_FALSE(TAActivePorts::MergeRows(list, reading, false, false));
        reading.FreeAll();
        list.FreeAll();
      },
      head);
}
