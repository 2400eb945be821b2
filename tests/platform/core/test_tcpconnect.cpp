// The connect to a name's addresses in turn: each address its own time, all of them together
// twice it, however many the name has; a refusing address passes the connection on at once;
// a cancel ends the wait.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/tcp_connect.h"
#include "tests/harness/harness.h"
#include "tests/harness/proportion.h"
#include "tests/harness/silent_network.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<in_addr> Addresses(const std::vector<std::string>& dotted) {
  std::vector<in_addr> out;
  for (const std::string& d : dotted) {
    in_addr a{};
    inet_aton(d.c_str(), &a);
    out.push_back(a);
  }
  return out;
}

// Opens fresh non-blocking sockets, closing the one before; the last stays open.
struct Sockets {
  int current = -1;
  ~Sockets() {
    if (current >= 0) close(current);
  }
  std::function<int(size_t)> Opener() {
    return [this](size_t) {
      if (current >= 0) close(current);
      current = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      return current;
    };
  }
};

struct Outcome {
  platform::ConnectEnd end;
  platform::ConnectResult result;
  long long ms;
};

Outcome Connect(const std::vector<in_addr>& addresses, uint16_t port, int perAddressMs,
                int cancelFd = -1) {
  Sockets sockets;
  platform::ConnectRequest request;
  request.port = port;
  request.perAddressMs = perAddressMs;
  request.cancelFd = cancelFd;
  request.open = sockets.Opener();
  Outcome o{};
  const auto start = Clock::now();
  o.end = platform::connectEach(addresses, request, o.result);
  o.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return o;
}

int Listener(const char* address) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_aton(address, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) return -1;
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace

// However many silent addresses a name has, the connect ends after two of them, within twice
// one address's time, and says it timed out. The addresses tried are counted by the kernel;
// the time is bounded below by what the connect waits for and above by one address more, a
// margin no load of the machine fills.
TEST(TcpConnect, SilentAddressesCostAtMostTwiceOneConnectTime) {
  ENTER_PRIVATE_NETWORK();
  ASSERT_TRUE(kvtest::RouteIntoSilence());
  constexpr int kPerAddressMs = kvtest::kSilentConnectMs;
  const struct {
    int addresses;
    long tried;
    long long atLeastMs;
  } cases[] = {{1, 1, kPerAddressMs}, {2, 2, 2 * kPerAddressMs}, {30, 2, 2 * kPerAddressMs}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.addresses);
    const long begunBefore = kvtest::ConnectionsBegun();
    const Outcome o = Connect(Addresses(kvtest::SilentAddresses(k.addresses)), 37, kPerAddressMs);
    EXPECT_EQ(o.end, platform::ConnectEnd::Failed);
    EXPECT_EQ(o.result.error, ETIMEDOUT);
    if (begunBefore >= 0) {
      EXPECT_EQ(kvtest::ConnectionsBegun() - begunBefore, k.tried);
    }
    EXPECT_GE(o.ms, k.atLeastMs - 5);
    EXPECT_LT(o.ms, k.atLeastMs + kPerAddressMs);
  }
}

// Addresses that refuse cost nothing of the budget: the connection reaches the one that
// listens, behind any number of them, and says which it was.
TEST(TcpConnect, RefusingAddressesPassTheConnectionOn) {
  ENTER_PRIVATE_NETWORK();
  const int server = Listener("127.0.0.5");
  ASSERT_GE(server, 0);
  std::vector<std::string> dotted;
  for (int i = 1; i <= 200; ++i) dotted.push_back("127.0.1." + std::to_string(i));
  dotted.push_back("127.0.0.5");
  const Outcome o = Connect(Addresses(dotted), PortOf(server), 300);
  EXPECT_EQ(o.end, platform::ConnectEnd::Connected);
  EXPECT_EQ(o.result.index, 200u);
  EXPECT_GE(o.result.fd, 0);
  // All refused, nothing listening: the last one's refusal is told.
  const Outcome none = Connect(Addresses({"127.0.1.1", "127.0.1.2"}), PortOf(server), 300);
  EXPECT_EQ(none.end, platform::ConnectEnd::Failed);
  EXPECT_EQ(none.result.error, ECONNREFUSED);
  // No address at all.
  const Outcome empty = Connect({}, PortOf(server), 300);
  EXPECT_EQ(empty.end, platform::ConnectEnd::Failed);
  EXPECT_EQ(empty.result.error, EADDRNOTAVAIL);
  close(server);
}

// A cancel ends a wait at a silent address at once; so does stop, between addresses; a
// socket that cannot be made ends the connection with its reason.
TEST(TcpConnect, CancelStopAndNoSocketEndTheConnection) {
  ENTER_PRIVATE_NETWORK();
  ASSERT_TRUE(kvtest::RouteIntoSilence());
  const int cancel = eventfd(0, EFD_CLOEXEC);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    uint64_t one = 1;
    EXPECT_EQ(write(cancel, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  });
  const Outcome o = Connect(Addresses(kvtest::SilentAddresses(3)), 37, 5000, cancel);
  canceller.join();
  EXPECT_EQ(o.end, platform::ConnectEnd::Cancelled);
  EXPECT_LT(o.ms, 2000);
  close(cancel);

  Sockets sockets;
  platform::ConnectRequest request;
  request.port = 37;
  request.perAddressMs = 100;
  request.open = sockets.Opener();
  int asked = 0;
  request.stop = [&] { return ++asked == 1; };
  platform::ConnectResult result;
  EXPECT_EQ(platform::connectEach(Addresses(kvtest::SilentAddresses(3)), request, result),
            platform::ConnectEnd::Cancelled);
  EXPECT_EQ(asked, 1);  // asked before the second address, not before the first

  request.stop = nullptr;
  request.open = [](size_t) {
    errno = EMFILE;
    return -1;
  };
  EXPECT_EQ(platform::connectEach(Addresses({"127.0.0.1"}), request, result),
            platform::ConnectEnd::Failed);
  EXPECT_TRUE(result.noSocket);
  EXPECT_EQ(result.error, EMFILE);
}

namespace {

// A resolver's answer as getaddrinfo links it: IPv4 entries for the dotted addresses, and an
// IPv6 entry for each "v6".
struct Answer {
  std::vector<sockaddr_in> v4;
  std::vector<sockaddr_in6> v6;
  std::vector<addrinfo> entries;
  explicit Answer(const std::vector<std::string>& items) {
    v4.reserve(items.size());
    v6.reserve(items.size());
    for (const std::string& item : items) {
      addrinfo e{};
      if (item == "v6") {
        v6.push_back(sockaddr_in6{});
        v6.back().sin6_family = AF_INET6;
        e.ai_family = AF_INET6;
        e.ai_addr = reinterpret_cast<sockaddr*>(&v6.back());
      } else {
        v4.push_back(sockaddr_in{});
        v4.back().sin_family = AF_INET;
        inet_aton(item.c_str(), &v4.back().sin_addr);
        e.ai_family = AF_INET;
        e.ai_addr = reinterpret_cast<sockaddr*>(&v4.back());
      }
      entries.push_back(e);
    }
    for (size_t i = 0; i + 1 < entries.size(); ++i) entries[i].ai_next = &entries[i + 1];
  }
  const addrinfo* list() const { return entries.empty() ? nullptr : entries.data(); }
};

std::vector<std::string> Dotted(const std::vector<in_addr>& addresses) {
  std::vector<std::string> out;
  for (const in_addr& a : addresses) out.push_back(inet_ntoa(a));
  return out;
}

}  // namespace

TEST(TcpConnect, ResolvedAddressesAreKeptOnceInTheResolversOrder) {
  const struct {
    std::vector<std::string> answer, kept;
  } cases[] = {
      {{}, {}},
      {{"v6"}, {}},
      {{"10.0.0.2", "10.0.0.1"}, {"10.0.0.2", "10.0.0.1"}},
      // One entry for each socket type, as a resolver asked without one answers.
      {{"10.0.0.2", "10.0.0.2", "10.0.0.2", "10.0.0.1", "10.0.0.1"}, {"10.0.0.2", "10.0.0.1"}},
      {{"v6", "10.0.0.3", "10.0.0.1", "v6", "10.0.0.3", "10.0.0.2", "10.0.0.1"},
       {"10.0.0.3", "10.0.0.1", "10.0.0.2"}},
  };
  for (const auto& k : cases) {
    const Answer answer(k.answer);
    EXPECT_EQ(Dotted(platform::distinctIpv4(answer.list())), k.kept)
        << testing::PrintToString(k.answer);
  }
}

TEST(TcpConnect, ThousandsOfResolvedAddressesCostInProportion) {
  // A name of many addresses, each of them twice (a hosts file or a large DNS answer): ten
  // times the addresses take about ten times as long to tell apart, not a hundred. They are
  // sorted, so n log n: 12.6 times at these sizes, more once 10n outgrows the caches; the
  // bound of 25 lies well below the 97 times the pairwise comparison took.
  const auto answerOf = [](int n) {
    std::vector<std::string> items;
    for (int i = 0; i < 2 * n; ++i) {
      const int k = (i * 7919) % n;  // every address twice, scattered
      items.push_back("10." + std::to_string(k >> 16) + "." + std::to_string((k >> 8) & 255) + "." +
                      std::to_string(k & 255));
    }
    return items;
  };
  constexpr int kFew = 4000;
  const Answer few(answerOf(kFew)), many(answerOf(10 * kFew));
  size_t keptFew = 0, keptMany = 0;
  double atN = std::max(
      1.0, kvtest::LeastProcessorMs([&] { keptFew = platform::distinctIpv4(few.list()).size(); }));
  double atTenN =
      kvtest::LeastProcessorMs([&] { keptMany = platform::distinctIpv4(many.list()).size(); });
  constexpr double kBound = 25;
  if (atTenN > kBound * atN) {  // a busy machine: once more, the least of the two
    atN = std::min(
        atN, std::max(1.0, kvtest::LeastProcessorMs([&] { platform::distinctIpv4(few.list()); })));
    atTenN =
        std::min(atTenN, kvtest::LeastProcessorMs([&] { platform::distinctIpv4(many.list()); }));
  }
  EXPECT_EQ(keptFew, size_t{kFew});
  EXPECT_EQ(keptMany, size_t{10 * kFew});
  EXPECT_LE(atTenN, kBound * atN) << 2 * kFew << " entries " << atN << " ms, " << 20 * kFew
                                  << " entries " << atTenN << " ms";
}
