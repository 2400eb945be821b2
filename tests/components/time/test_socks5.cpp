// The time client's SOCKS5 path against a scripted proxy on loopback (TCP protocols): the
// bytes of greeting, login and request, the answers a proxy may give and the status and
// text each one leaves, and a Time answer that comes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "components/time/ATimeClient.h"
#include "platform/clock/clock.h"
#include "tests/components/time/socks_fixtures.h"

using socksfix::Bytes;
using socksfix::FakeProxy;
using socksfix::Script;

namespace {

// Seconds since 1900 of now, as a Time server sends them.
Bytes TimeAnswer() {
  uint32_t v = static_cast<uint32_t>(time(nullptr) + 2208988800LL);
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

struct Events {
  std::vector<std::string> list;
  void Attach(TATimeClient& c) {
    c.OnConnect = [this](TATimeClient*) { list.push_back("connect"); };
    c.OnDisconnect = [this](TATimeClient*) { list.push_back("disconnect"); };
    c.OnTime = [this](TATimeClient*) { list.push_back("time"); };
    c.OnError = [this](TATimeClient* s) { list.push_back("error " + s->LastErrorText()); };
  }
};

void UseProxy(TATimeClient& c, const FakeProxy& proxy, const std::string& login = "",
              const std::string& password = "") {
  c.SetProtocol(tpTimeTcp);
  c.SetHost("time.example.org");
  c.SetProxyHost("127.0.0.1");
  c.SetProxyPort(proxy.port());
  c.SetProxyLogin(login);
  c.SetProxyPassword(password);
}

}  // namespace

TEST(Socks5, TimeThroughTheProxy) {
  Script s;
  s.tcpAnswer = TimeAnswer();
  s.bound = {0x01, 10, 1, 2, 3};
  s.boundPort = 4321;
  FakeProxy proxy(s);
  TATimeClient c;
  UseProxy(c, proxy);
  Events ev;
  ev.Attach(c);
  ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
  EXPECT_EQ(ev.list, (std::vector<std::string>{"connect", "disconnect", "time"}));
  EXPECT_NEAR(platform::dateTimeToUnixMs(c.UtcTime()) / 1000.0, time(nullptr), 2);
  // What the proxy named in its reply.
  EXPECT_EQ(c.ServerAddress(), "10.1.2.3");
  EXPECT_EQ(c.ProxyRelayPort(), 4321);
  // No login offered without a user name; the server goes to the proxy as a name, with the
  // protocol's port, so the proxy looks it up.
  EXPECT_EQ(proxy.seen().greeting, (Bytes{0x05, 0x01, 0x00}));
  const std::string name = "time.example.org";
  Bytes request{0x05, 0x01, 0x00, 0x03, static_cast<unsigned char>(name.size())};
  request.insert(request.end(), name.begin(), name.end());
  request.insert(request.end(), {0x00, 37});
  EXPECT_EQ(proxy.seen().request, request);
}

// Through a CONNECT as directly: the answer is all the server sent before it closed, dated
// by the arrival of its first byte, not by the close; a Time answer is whole at its fourth
// byte, so one whose server has not closed when the time-out comes is taken then.
TEST(Socks5, TimeAnswerIsReadUntilTheServerCloses) {
  for (const int holdMs : {1000, 12000}) {
    SCOPED_TRACE(holdMs);
    Script s;
    s.tcpAnswer = TimeAnswer();
    s.holdAfterAnswerMs = holdMs;
    FakeProxy proxy(s);
    TATimeClient c;
    UseProxy(c, proxy);
    const int64_t start = platform::monotonicMs();
    const time_t asked = time(nullptr);
    const bool ok = c.GetTime();
    const int64_t took = platform::monotonicMs() - start;
    ASSERT_TRUE(ok) << c.LastErrorText();
    const int64_t waited = std::min(holdMs, TATimeClient::AnswerTimeoutMs);
    EXPECT_GE(took, waited - 50);
    EXPECT_LT(took, waited + 2000);
    EXPECT_LT(c.AnsweredAtMono() - start, 500);
    // The time it named when it was made, whenever it was taken.
    EXPECT_NEAR(platform::dateTimeToUnixMs(c.UtcTime()) / 1000.0, asked, 2);
  }
}

// The proxy's reply to a CONNECT ends where its address ends, and the server's answer begins
// there. A reply whose address is of a type we cannot measure has no end we know of: what
// follows it is no answer we can tell from the rest of the reply, and nothing of it is read
// as the time. Here the rest of each reply is blanks, which a Daytime reader skips, and a
// Time answer read at the wrong place is still four bytes.
TEST(Socks5, AReplyWhoseAddressTypeIsUnknownGivesNoTime) {
  const std::string line = "10 DEC 2026 12:00:00 UTC\r\n";
  const struct Row {
    const char* what;
    TATimeProtocol protocol;
    Bytes bound;  // address type and what stands after it, before the port
    Bytes answer;
  } rows[] = {
      {"Time, type 0 without an address", tpTimeTcp, {0x00}, TimeAnswer()},
      {"Time, type 7 without an address", tpTimeTcp, {0x07}, TimeAnswer()},
      {"Daytime, type 5 with four blanks",
       tpDayTimeTcp,
       {0x05, ' ', ' ', ' ', ' '},
       Bytes(line.begin(), line.end())},
      {"Daytime, type 0xFF with sixteen blanks", tpDayTimeTcp,
       [] {
         Bytes b(17, ' ');
         b[0] = 0xFF;
         return b;
       }(),
       Bytes(line.begin(), line.end())},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Script s;
    s.bound = r.bound;
    s.boundPort = 0x2020;  // two blanks
    s.tcpAnswer = r.answer;
    FakeProxy proxy(s);
    TATimeClient c;
    UseProxy(c, proxy);
    c.SetProtocol(r.protocol);
    Events ev;
    ev.Attach(c);
    EXPECT_FALSE(c.GetTime());
    EXPECT_EQ(c.ErrorStatus(), esInvalidProxy);
    const std::string text = "The proxy server's reply names an address of an unknown type (" +
                             std::to_string(r.bound[0]) + ")";
    EXPECT_EQ(c.LastErrorText(), text);
    EXPECT_EQ(ev.list, std::vector<std::string>{"error " + text});
  }
}

TEST(Socks5, RequestNamesTheServerByAddressOrName) {
  struct Case {
    TATimeProtocol protocol;
    std::string address, host;
    Bytes request;
  };
  const Case cases[] = {
      {tpTimeTcp, "192.0.2.7", "ignored.example", {0x05, 0x01, 0x00, 0x01, 192, 0, 2, 7, 0, 37}},
      {tpDayTimeTcp, "", "192.0.2.8", {0x05, 0x01, 0x00, 0x01, 192, 0, 2, 8, 0, 13}},
      {tpNist, "", "a.b", {0x05, 0x01, 0x00, 0x03, 3, 'a', '.', 'b', 0, 13}},
  };
  for (const Case& k : cases) {
    FakeProxy proxy(Script{});
    TATimeClient c;
    UseProxy(c, proxy);
    c.SetProtocol(k.protocol);
    c.SetAddress(k.address);
    c.SetHost(k.host);
    c.GetTime();  // the fake sends no time: only the request matters here
    EXPECT_EQ(proxy.seen().request, k.request) << k.host;
  }
}

TEST(Socks5, LoginIsSentOnlyWhenTheProxyAsksForIt) {
  // Asked for: the RFC 1929 sub-negotiation, then the request.
  {
    Script s;
    s.method = 0x02;
    s.tcpAnswer = TimeAnswer();
    FakeProxy proxy(s);
    TATimeClient c;
    UseProxy(c, proxy, "kelvane", "s3cret pass");
    ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
    EXPECT_EQ(proxy.seen().greeting, (Bytes{0x05, 0x01, 0x02}));
    Bytes login{0x01, 7, 'k', 'e', 'l', 'v', 'a', 'n', 'e', 11};
    for (char ch : std::string("s3cret pass")) login.push_back(static_cast<unsigned char>(ch));
    EXPECT_EQ(proxy.seen().login, login);
  }
  // A proxy that chooses no authentication gets no login: the request follows at once.
  {
    Script s;
    s.method = 0x00;
    s.tcpAnswer = TimeAnswer();
    FakeProxy proxy(s);
    TATimeClient c;
    UseProxy(c, proxy, "kelvane", "s3cret pass");
    ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
    EXPECT_TRUE(proxy.seen().login.empty());
    EXPECT_EQ(proxy.seen().request.size(), 4u + 1 + 16 + 2);
  }
}

TEST(Socks5, RefusalsAndFailuresTellWhatHappened) {
  struct Case {
    const char* what;
    Script script;
    std::string login;
    TAErrorStatus status;
    std::string text;
  };
  auto script = [](int method, int loginStatus, int replyCode) {
    Script s;
    s.method = method;
    s.loginStatus = loginStatus;
    s.replyCode = replyCode;
    return s;
  };
  const std::string failed = "Proxy server command failed; ";
  const std::vector<Case> cases = {
      {"login wanted, none given", script(0x02, 0, 0), "", esProxyDenied,
       "The connection was denied by the proxy server"},
      {"no acceptable method", script(0xFF, 0, 0), "user", esProxyDenied,
       "The connection was denied by the proxy server"},
      {"login refused", script(0x02, 0x01, 0), "user", esProxyLoginFailed,
       "The proxy server login failed"},
      {"gone after the greeting", script(-1, 0, 0), "", esProxyTimeout,
       "The proxy server has timed out"},
      {"gone in the middle of the reply", script(0x00, 0, -1), "", esProxyTimeout,
       "The proxy server has timed out"},
      {"code 1", script(0x00, 0, 1), "", esProxyDenied, failed + "General error"},
      {"code 2", script(0x00, 0, 2), "", esProxyDenied,
       failed + "Connection not allowed by rule set"},
      {"code 3", script(0x00, 0, 3), "", esProxyDenied, failed + "Network unreachable"},
      {"code 4", script(0x00, 0, 4), "", esProxyDenied, failed + "Host unreachable"},
      {"code 5", script(0x00, 0, 5), "", esProxyDenied, failed + "Connection refused"},
      {"code 6", script(0x00, 0, 6), "", esProxyDenied, failed + "TTL expired"},
      {"code 7", script(0x00, 0, 7), "", esProxyDenied, failed + "Command not supported"},
      {"code 8", script(0x00, 0, 8), "", esProxyDenied, failed + "Address type not supported"},
      {"code 9", script(0x00, 0, 9), "", esProxyDenied, failed + "Invalid address"},
      {"code 0x42", script(0x00, 0, 0x42), "", esProxyDenied, failed + "General error"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakeProxy proxy(k.script);
    TATimeClient c;
    UseProxy(c, proxy, k.login, "the-password");
    Events ev;
    ev.Attach(c);
    EXPECT_FALSE(c.GetTime());
    EXPECT_EQ(c.ErrorStatus(), k.status);
    EXPECT_EQ(c.LastErrorText(), k.text);
    // One OnError with the final text, nothing else.
    EXPECT_EQ(ev.list, std::vector<std::string>{"error " + k.text});
  }
}

// A proxy given as an IPv6 address is not looked up as a name: the text says what it is,
// and no resolver code stands in front of it as if it were an errno.
TEST(Socks5, AProxyGivenAsAnIpv6AddressSaysSo) {
  for (const char* host : {"::1", "[::1]", "fe80::1%lo"}) {
    TATimeClient c;
    c.SetProtocol(tpTimeTcp);
    c.SetHost("time.example.org");
    c.SetProxyHost(host);
    c.SetProxyPort(1080);
    EXPECT_FALSE(c.GetTime());
    EXPECT_EQ(c.ErrorStatus(), esInvalidProxy) << host;
    EXPECT_EQ(c.LastError(), 0) << host;
    EXPECT_EQ(c.LastErrorText(), std::string("The given proxy server was unreachable: ") + host +
                                     " is an IPv6 address; the time client speaks IPv4 only");
  }
}

TEST(Socks5, ProxyThatCannotBeReachedOrUsed) {
  TATimeClient c;
  c.SetProtocol(tpTimeTcp);
  c.SetHost("time.example.org");
  c.SetProxyHost("127.0.0.1");
  {
    // Nothing listens on the proxy's port.
    int fd = socksfix::Listener(SOCK_STREAM, "127.0.0.1", 0);
    c.SetProxyPort(socksfix::BoundPort(fd));
    close(fd);
  }
  EXPECT_FALSE(c.GetTime());
  EXPECT_EQ(c.ErrorStatus(), esInvalidProxy);
  EXPECT_EQ(c.LastErrorText(), "The given proxy server was unreachable");
  EXPECT_EQ(c.LastError(), ECONNREFUSED);

  // A user name or password that does not fit RFC 1929's length byte is not sent at all.
  FakeProxy proxy(Script{});
  c.SetProxyPort(proxy.port());
  c.SetProxyLogin(std::string(256, 'u'));
  c.SetProxyPassword("pw");
  EXPECT_FALSE(c.GetTime());
  EXPECT_EQ(c.ErrorStatus(), esProxyLoginFailed);
  EXPECT_EQ(proxy.connections(), 0);
  c.SetProxyLogin("user");
  c.SetProxyPassword(std::string(256, 'p'));
  EXPECT_FALSE(c.GetTime());
  EXPECT_EQ(c.ErrorStatus(), esProxyLoginFailed);
  EXPECT_EQ(c.LastErrorText().find("ppp"), std::string::npos);
}
