// The messenger client against notification and chat servers of the test's own that speak
// the protocol's lines: sign-in with redirection and failure, challenges, presence, server
// messages, batch mode, keep-alive, the contact list and chat conversations; and the text
// routines the messenger shares.
#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "components/messenger/AIMClient.h"
#include "components/messenger/AIMProtocol.h"
#include "components/messenger/AIMSwitchboard.h"
#include "line_server.h"
#include "tests/harness/colliding_names.h"
#include "tests/harness/fuzz.h"
#include "tests/harness/harness.h"

using imtest::Conn;
using imtest::LineServer;

namespace {

void Pump(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// What the client reported, from whatever thread.
struct Log {
  std::mutex m;
  std::vector<std::string> events, debug;
  std::atomic<int> contactsChanged{0};
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(m);
    events.push_back(e);
  }
  bool Has(const std::string& e) {
    std::lock_guard<std::mutex> g(m);
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(m);
    return events;
  }
};

const char* kLogin = "user@example.test";

void Hook(TAIMClient& c, Log& log) {
  c.Login = kLogin;
  c.LoginHost = "login.example.test";
  c.OnConnect = [&](TAIMClient*) { log.Add("connect"); };
  c.OnDisconnect = [&](TAIMClient*) { log.Add("disconnect"); };
  c.OnError = [&](TAIMClient*, int code, const std::string& text) {
    log.Add("error " + std::to_string(code) + " " + text);
  };
  c.OnDebug = [&](TAIMClient*, const std::string& dir, const std::string& data) {
    std::lock_guard<std::mutex> g(log.m);
    log.debug.push_back(dir + " " + data);
  };
  c.OnGetTicket = [&](TAIMClient* s, const std::string& host, std::string& ticket) {
    log.Add("ticket " + host + " " + s->Challenge());
    ticket = "t=SECRET&p=x";
  };
  c.OnServerMessage = [&](TAIMClient*, const std::string& cmd, const std::string& params) {
    log.Add("server " + cmd + "|" + params);
  };
  c.OnContactsChanged = [&](TAIMClient*) { ++log.contactsChanged; };
}

// The notification server's side of a sign-in; false when a line is not as expected.
bool SignIn(Conn& c, int firstId = 1, const std::string& last = "") {
  const std::string id = std::to_string(firstId);
  if (c.ReadLine() != "VER " + id + " MSNP9 CVRO") return false;
  c.Write("VER " + id + " MSNP9 CVRO\r\n");
  if (c.ReadLine() != "CVR 2 0x0409 winnt 5.1 i386 MSNMSGR 6.0.0602 MSMSGS " + std::string(kLogin))
    return false;
  c.Write("CVR 2 6.0.0602 6.0.0602 1.0.0000 http://example.test/a http://example.test/b\r\n");
  if (c.ReadLine() != "USR 3 TWN I " + std::string(kLogin)) return false;
  c.Write("USR 3 TWN S lc=1033,id=507,tw=40,ct=1\r\n");
  if (c.ReadLine() != "USR 4 TWN S t=SECRET&p=x") return false;
  c.Write(last.empty() ? "USR 4 OK " + std::string(kLogin) + " Friendly%20Name 1 0\r\n" : last);
  return true;
}

std::string Msg(const std::string& type, const std::string& body) {
  const std::string payload = "MIME-Version: 1.0\r\nContent-Type: " + type + "\r\n\r\n" + body;
  return "MSG Hotmail Hotmail " + std::to_string(payload.size()) + "\r\n" + payload;
}

}  // namespace

TEST(IMText, Words) {
  struct Case {
    const char* text;
    int n;
    const char* word;
  } cases[] = {{"a  b", 0, "a"}, {"a  b", 1, ""},      {"a  b", 2, "b"},
               {"a  b", 3, ""},  {"one two", -1, ""},  {"USR 4 OK  x", 3, ""},
               {"", 0, ""},      {" lead", 1, "lead"}, {"tab\there x", 0, "tab\there"}};
  for (const Case& c : cases) EXPECT_EQ(GetWord(c.text, c.n), c.word) << c.text << " " << c.n;
}

TEST(IMText, HeaderFields) {
  const std::string h =
      "MIME-Version: 1.0\r\nContent-Type: text/plain;\r\n charset=UTF-8\r\n"
      "X-Empty:\r\nsubject:  hello \r\nSubject: second";
  EXPECT_EQ(GetHeaderField(h, "content-type"), "text/plain;\r\n charset=UTF-8");
  EXPECT_EQ(GetHeaderField(h, "SUBJECT"), "hello");
  EXPECT_EQ(GetHeaderField(h, "X-Empty"), "");
  EXPECT_EQ(GetHeaderField(h, "Missing"), "");
}

TEST(IMText, UrlDecodeAndClientIds) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Friendly%20Name", "Friendly Name"},
               {"100%%", "100%"},
               {"a+b", "a b"},
               {"%4a%4A", "JJ"},
               {"%G1", "\x01"},
               {"end%", "end%"},
               {"end%4", "end%4"},
               {"plain", "plain"}};
  for (const Case& c : cases) EXPECT_EQ(TAIMClient::UrlDecode(c.in), c.out) << c.in;
  EXPECT_EQ(TAIMClient::ClientId({}), 32);
  EXPECT_EQ(TAIMClient::ClientId({iciWindowsMobile, iciMsnC2}), 0x20000021);
  EXPECT_EQ(TAIMClient::ClientIdSet(0x10000014), (TAIMClientIdSet{iciVideo, iciViewInk, iciMsnC1}));
}

TEST(IMText, ContactListLookups) {
  TAIMClientContactList list;
  TAIMClientContact* a = list.Add("Alice@Example.test", "");
  TAIMClientContact* b = list.Add("bob@example.test", "Bobby");
  EXPECT_EQ(a->ScreenName(), "Alice@Example.test");
  EXPECT_EQ(list.Find("alice@example.TEST"), a);
  EXPECT_EQ(list.Find("BOBBY"), b);
  EXPECT_EQ(list.Find("carol"), nullptr);
  EXPECT_EQ(list.Items(2), nullptr);
  TAStringList l;
  SetListValue(l, "PHH", "1");
  SetListValue(l, "phh", "2");
  SetListValue(l, "PHW", "");
  SetListValue(l, "PHW", "3");
  EXPECT_EQ(l, (TAStringList{"PHH=2", "PHW=", "PHW=3"}));
}

TEST(IMClient, SignInChallengePresenceAndServerMessages) {
  std::atomic<bool> digestAsked{false}, profileSeen{false};
  std::mutex m;
  std::string qry, afterQry, autoOnline, goodbye;
  LineServer ns([&](Conn& c) {
    if (!SignIn(c)) return;
    c.Write("CHL 0 15570131571988941333\r\n");
    std::string q = c.ReadLine();
    std::string digest = c.ReadBytes(32);
    std::string next = c.ReadLine();  // the presence change the test asks for
    {
      std::lock_guard<std::mutex> g(m);
      qry = q + "|" + digest;
      afterQry = next;
    }
    c.Write("CHG 6 BSY 32\r\n");
    c.Write("FO");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Write("O bar  \r\n");
    const std::string profile =
        "MIME-Version: 1.0\r\nContent-Type: text/x-msmsgsprofile; charset=UTF-8\r\n"
        "LoginTime: 1\r\nCountry: DE\r\n\r\n";
    c.Write("MSG Hotmail Hotmail " + std::to_string(profile.size()) + "\r\n" + profile);
    std::string online = c.ReadLine();
    c.Write(Msg("text/x-msmsgsinitialemailnotification; charset=UTF-8",
                "Inbox-Unread: 3\r\nFolders-Unread: 1\r\nInbox-URL: /in\r\nFolders-URL: /f\r\n"
                "Post-URL: http://example.test/post\r\n"));
    c.Write(Msg("text/x-msmsgsemailnotification; charset=UTF-8",
                "From: Ann\r\nMessage-URL: /m\r\nPost-URL: /p\r\nSubject: Hi\r\n"
                "Dest-Folder: ACTIVE\r\nFrom-Addr: ann@example.test\r\nid: 7\r\n"));
    c.Write(Msg("text/x-msmsgsactivemailnotification",
                "Src-Folder: ACTIVE\r\n"
                "Dest-Folder: trAsH\r\nMessage-Delta: 2"));
    c.Write(Msg("application/x-msmsgssystemmessage", "Type: 1\r\nArg1: 5"));
    c.Write(Msg("text/plain", "hello"));
    std::string out = c.ReadLine();
    {
      std::lock_guard<std::mutex> g(m);
      autoOnline = online;
      goodbye = out;
    }
  });

  Log log;  // outlives the client, whose threads write to it
  TAIMClient client;
  Hook(client, log);
  client.Host = "127.0.0.1";
  client.Port = ns.Port();
  client.AutoOnline = true;
  client.OnGetMD5Digest = [&](TAIMClient*, const std::string& source, std::string& digest) {
    log.Add("digest " + source);
    digest = "0123456789ABCDEF0123456789ABCDEF";
    digestAsked = true;
  };
  client.OnPresenceChanged = [&](TAIMClient* s) {
    log.Add("presence " + std::to_string(s->Presence()));
  };
  client.OnProfileChanged = [&](TAIMClient* s) {
    log.Add("profile " + std::to_string(s->UserProfile().size()));
    profileSeen = true;
  };
  client.OnInitialEMail = [&](TAIMClient*, int a, int b, const std::string& c, const std::string& d,
                              const std::string& e) {
    log.Add("inbox " + std::to_string(a) + " " + std::to_string(b) + " " + c + " " + d + " " + e);
  };
  client.OnEMail = [&](TAIMClient*, const std::string& a, const std::string& b,
                       const std::string& c, const std::string& d, const std::string& e,
                       const std::string& f, const std::string& g) {
    log.Add("mail " + a + " " + b + " " + c + " " + d + " " + e + " " + f + " " + g);
  };
  client.OnMailboxActivity = [&](TAIMClient*, const std::string& a, const std::string& b, int d) {
    log.Add("moved " + a + " " + b + " " + std::to_string(d));
  };
  client.OnSystemMessage = [&](TAIMClient*, const std::string& t) { log.Add("system " + t); };
  client.OnMessage = [&](TAIMClient*, const std::string& t, const std::string& h) {
    log.Add("message " + t + " " + GetHeaderField(h, "Content-Type"));
  };

  client.SetActive(true);
  EXPECT_FALSE(client.Active());
  Pump([&] {
    std::lock_guard<std::mutex> g(log.m);
    return std::find(log.debug.begin(), log.debug.end(), "--> QRY 5 msmsgs@msnmsgr.com 32") !=
           log.debug.end();
  });
  ASSERT_TRUE(digestAsked);
  ASSERT_TRUE(client.Active());
  EXPECT_EQ(client.UserName(), kLogin);
  EXPECT_EQ(client.ScreenName(), "Friendly%20Name");  // as sent
  EXPECT_EQ(client.Challenge(), "lc=1033,id=507,tw=40,ct=1");
  client.SetPresence(icpBusy);
  EXPECT_EQ(client.Presence(), icpOffline);  // until the server confirms
  Pump([&] { return log.Has("presence 3"); });
  EXPECT_EQ(client.Presence(), icpBusy);
  Pump([&] { return log.Has("system Type: 1\r\nArg1: 5") && log.Has("message hello text/plain"); });
  client.SetActive(false);
  Pump([&] { return log.Has("disconnect"); });
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(client.Presence(), icpOffline);

  std::vector<std::string> want = {
      "ticket login.example.test lc=1033,id=507,tw=40,ct=1",
      "connect",
      "server CHL|0 15570131571988941333",
      "digest 15570131571988941333K6D3H8B2M5T9F4X7",
      "server CHG|6 BSY 32",
      "presence 3",
      "server FOO|bar",
      "server MSG|Hotmail Hotmail 99",
      "profile 4",
  };
  std::vector<std::string> got = log.Events();
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(want.size())),
            want);
  EXPECT_TRUE(log.Has("inbox 3 1 /in /f http://example.test/post"));
  EXPECT_TRUE(log.Has("mail Ann /m /p Hi ACTIVE ann@example.test 7"));
  EXPECT_TRUE(log.Has("moved ACTIVE trAsH 2"));
  for (const std::string& e : got) EXPECT_EQ(e.rfind("error", 0), std::string::npos) << e;
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(qry, "QRY 5 msmsgs@msnmsgr.com 32|0123456789abcdef0123456789abcdef");
  EXPECT_EQ(afterQry, "CHG 6 BSY 32");
  EXPECT_EQ(autoOnline, "CHG 7 NLN 32");
  EXPECT_EQ(goodbye, "OUT");
  // The ticket never reaches the debug output.
  std::lock_guard<std::mutex> d(log.m);
  EXPECT_NE(std::find(log.debug.begin(), log.debug.end(), "--> USR 4 TWN S ********"),
            log.debug.end());
  EXPECT_NE(std::find(log.debug.begin(), log.debug.end(), "--> VER 1 MSNP9 CVRO"), log.debug.end());
  for (const std::string& line : log.debug) EXPECT_EQ(line.find("SECRET"), std::string::npos);
}

TEST(IMClient, RedirectionWithoutPortKeepsPort) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  std::atomic<bool> secondSignedIn{false};
  LineServer first([&](Conn& c) {
    if (c.ReadLine() != "VER 1 MSNP9 CVRO") return;
    c.Write("VER 1 MSNP9 CVRO\r\n");
    c.ReadLine();
    c.Write("CVR 2 6.0.0602 6.0.0602 1.0.0000 x y\r\n");
    c.ReadLine();
    c.Write("XFR 3 NS 127.0.0.2 0 127.0.0.1:1863\r\n");
    c.WaitClosed();
  });
  LineServer second(
      [&](Conn& c) {
        secondSignedIn = SignIn(c);
        c.ReadLine();  // OUT
      },
      "127.0.0.2", first.Port());
  Log log;  // outlives the client, whose threads write to it
  TAIMClient client;
  Hook(client, log);
  client.Host = "127.0.0.1";
  client.Port = first.Port();
  client.SetActive(true);
  // The server's thread records the sign-in after its last line, which may reach the client
  // first.
  Pump([&] { return log.Has("connect") && secondSignedIn; });
  EXPECT_TRUE(secondSignedIn);
  EXPECT_TRUE(client.Active());
  EXPECT_EQ(client.ConnectedHost(), "127.0.0.2");
  EXPECT_EQ(client.ConnectedPort(), first.Port());
  client.SetActive(false);
  Pump([&] { return log.Has("disconnect"); });
}

TEST(IMClient, RefusedSignInReportsAndCloses) {
  std::atomic<bool> closed{false};
  LineServer ns([&](Conn& c) {
    SignIn(c, 1, "911 4\r\n");
    closed = c.WaitClosed();
  });
  Log log;  // outlives the client, whose threads write to it
  TAIMClient client;
  Hook(client, log);
  client.Host = "127.0.0.1";
  client.Port = ns.Port();
  client.SetActive(true);
  Pump([&] { return closed.load(); });
  EXPECT_TRUE(closed);
  Pump([] { return false; }, 100);
  EXPECT_FALSE(log.Has("connect"));
  EXPECT_FALSE(log.Has("disconnect"));
  EXPECT_TRUE(log.Has("error 911 Authentication failed"));
  EXPECT_EQ(client.LastError(), 911);
  EXPECT_FALSE(client.Active());
}

TEST(IMClient, ConnectionRefusedIsReported) {
  int port;
  {
    LineServer gone([](Conn&) {});
    port = gone.Port();
  }
  Log log;  // outlives the client, whose threads write to it
  TAIMClient client;
  Hook(client, log);
  client.Host = "127.0.0.1";
  client.Port = port;
  client.SetActive(true);
  Pump([&] { return !log.Events().empty(); });
  EXPECT_EQ(log.Events(), std::vector<std::string>{"error " + std::to_string(ECONNREFUSED) + " " +
                                                   strerror(ECONNREFUSED)});
}

// A server that takes the connection and never answers: the sign-in is given up at its
// Timeout, never before it, in either mode. The walk signs in at once with times over a
// second long, 25 ms apart, so that whatever rounding the event loop does to a wait falls
// on some of them.
TEST(IMClient, ASignInIsNeverGivenUpBeforeItsTime) {
  LineServer ns([](Conn& c) { c.WaitClosed(10000); });
  using Clock = std::chrono::steady_clock;
  struct SignIn {
    int ms;
    Clock::time_point begun, ended;
    std::atomic<bool> done{false};
    TAIMClient client;
  };
  std::vector<std::unique_ptr<SignIn>> walk;
  for (int i = 0; i < 40; ++i) {
    auto& s = *walk.emplace_back(std::make_unique<SignIn>());
    s.ms = 1000 + i * 25;
    // Every other one in each mode the client runs in.
    ASSERT_TRUE(s.client.SetMode(i % 2 ? rmNonBlocking : rmThreadBlocking));
    s.client.Host = "127.0.0.1";
    s.client.Port = ns.Port();
    s.client.Login = kLogin;
    s.client.Timeout = s.ms;
    s.client.OnError = [&s](TAIMClient*, int, const std::string&) {
      if (s.done) return;
      s.ended = Clock::now();
      s.done = true;
    };
    s.begun = Clock::now();
    s.client.SetActive(true);
  }
  Pump(
      [&] { return std::all_of(walk.begin(), walk.end(), [](auto& s) { return s->done.load(); }); },
      30000);
  for (const auto& s : walk) {
    SCOPED_TRACE(s->ms);
    ASSERT_TRUE(s->done);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(s->ended - s->begun).count(),
              int64_t{s->ms} * 1000);
  }
  for (const auto& s : walk) s->client.SetActive(false);
}

TEST(IMClient, BatchModeSendsOneCommandPerRead) {
  std::mutex m;
  std::vector<std::string> lines;
  LineServer ns([&](Conn& c) {
    if (!SignIn(c)) return;
    c.ReadLine(3000);  // nothing comes before the next read
    for (int i = 0; i < 4; ++i) {
      c.Write("QNG 50\r\n");
      std::string l = c.ReadLine(300);
      std::lock_guard<std::mutex> g(m);
      lines.push_back(l);
    }
  });
  Log log;  // outlives the client, whose threads write to it
  TAIMClient client;
  Hook(client, log);
  client.Host = "127.0.0.1";
  client.Port = ns.Port();
  client.SetActive(true);
  Pump([&] { return log.Has("connect"); });
  Pump([] { return false; }, 200);  // the sign-in's read has ended
  client.BatchMode = true;
  client.SetPresence(icpAway);
  client.Rename("New Name");
  client.SynchronizeContacts();
  Pump([&] {
    std::lock_guard<std::mutex> g(m);
    return lines.size() == 4;
  });
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(lines, (std::vector<std::string>{"CHG 5 AWY 32", "REA 6 user@example.test New%20Name",
                                             "SYN 7 0", ""}));
  EXPECT_FALSE(client.BatchMode);
}

TEST(IMClient, KeepAliveFollowsTheServersInterval) {
  std::atomic<long long> pingAfterMs{-1};
  LineServer ns([&](Conn& c) {
    if (!SignIn(c)) return;
    c.Write("QNG 2\r\n");
    auto start = std::chrono::steady_clock::now();
    if (c.ReadLine(6000) == "PNG")
      pingAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  });
  Log log;  // outlives the client, whose threads write to it
  TAIMClient client;
  Hook(client, log);
  client.Host = "127.0.0.1";
  client.Port = ns.Port();
  client.SetActive(true);
  Pump([&] { return pingAfterMs >= 0; }, 8000);
  EXPECT_GE(pingAfterMs, 900);
  EXPECT_LE(pingAfterMs, 3500);
}

// A frame that cannot be ends the connection as a protocol fault, whatever came before it.
TEST(IMClient, FramesThatCannotBeEndTheConnection) {
  const std::vector<std::pair<const char*, std::string>> frames = {
      {"an overlong line", std::string(kMaxIMLine + 10, 'x')},
      {"a negative payload length", "MSG Hotmail Hotmail -1\r\nPNG\r\n"},
      {"a length beyond a payload",
       "MSG Hotmail Hotmail " + std::to_string(kMaxIMPayload + 1) + "\r\n"},
  };
  for (const auto& [name, frame] : frames) {
    SCOPED_TRACE(name);
    std::atomic<bool> closed{false};
    LineServer ns([&, frame = frame](Conn& c) {
      if (!SignIn(c)) return;
      c.Write(frame);
      closed = c.WaitClosed();
    });
    Log log;  // outlives the client, whose threads write to it
    TAIMClient client;
    Hook(client, log);
    client.Host = "127.0.0.1";
    client.Port = ns.Port();
    client.SetActive(true);
    Pump([&] { return closed.load() && log.Has("disconnect"); });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(log.Has("error " + std::to_string(EPROTO) + " " + strerror(EPROTO)));
  }
}

TEST(IMClient, ContactList) {
  std::atomic<bool> done{false};
  std::atomic<int> changesAfterList{-1};
  LineServer ns([&](Conn& c) {
    if (!SignIn(c)) return;
    c.Write("SYN 5 12 3 2\r\nLSG 0 Friends\r\nLSG 1 Work%20Mates\r\n");
    c.Write("LST a@x.test Alice%20A 13 0,1\r\nLST b@x.test Bob 2\r\n");
    c.Write("LST c@x.test Carol 11 1\r\n");
    c.Write("QNG 50\r\n");  // a marker: the list is complete before it
    c.ReadLine(300);
    c.Write("NLN BSY d@x.test Dave%2c%20D 268435488\r\n");
    c.Write("ILN 9 AWY a@x.test Alice 4\r\n");
    c.Write("FLN nobody@x.test\r\n");
    c.Write("FLN b@x.test\r\n");
    c.Write("ADD 10 FL 13 e@x.test Eve\r\nADD 11 AL 14 e@x.test Eve\r\n");
    c.Write("REM 12 FL 15 a@x.test 1\r\n");
    c.Write("GTC 13 A\r\nBLP 14 BL\r\n");
    c.Write("PRP 15 18 PHH 555%201\r\nPRP MOB Y\r\nBPR 19 c@x.test phw 42\r\n");
    c.Write("DONE\r\n");
    c.ReadLine(300);
    done = true;
  });
  std::vector<std::string> phones;
  Log log;  // outlives the client, whose threads write to it
  TAIMClient client;
  Hook(client, log);
  client.OnPhoneNumberChanged = [&](TAIMClient*, const std::string& n, const std::string& v) {
    phones.push_back(n + "=" + v);
  };
  client.OnServerMessage = [&](TAIMClient*, const std::string& cmd, const std::string&) {
    if (cmd == "QNG") changesAfterList = log.contactsChanged.load();
  };
  client.Host = "127.0.0.1";
  client.Port = ns.Port();
  client.SetActive(true);
  Pump([&] { return done.load(); });
  EXPECT_EQ(changesAfterList, 1);  // once, after the last of the five lines
  TAIMClientContactList& list = client.Contacts();
  ASSERT_EQ(list.Count(), 5);
  TAIMClientContact* a = list.Find("A@X.TEST");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ScreenName(), "Alice");
  EXPECT_EQ(a->Presence, icpAway);
  EXPECT_EQ(a->Identification, TAIMClientIdSet{iciViewInk});
  EXPECT_EQ(a->Lists, (TAIMClientLists{icfBlocked, icfReverse}));  // 13, then REM FL
  EXPECT_EQ(a->Groups(), (TAStringList{"0"}));
  TAIMClientContact* b = list.Find("b@x.test");
  EXPECT_EQ(b->Lists, TAIMClientLists{icfAllowed});
  EXPECT_TRUE(b->Groups().empty());
  TAIMClientContact* d = list.Find("Dave, D");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Presence, icpBusy);
  EXPECT_EQ(d->Identification, TAIMClientIdSet{iciMsnC1});
  TAIMClientContact* e = list.Find("e@x.test");
  EXPECT_EQ(e->Groups(), (TAStringList{"99"}));
  EXPECT_EQ(e->Lists, (TAIMClientLists{icfForward, icfAllowed}));
  EXPECT_EQ(list.Find("C@X.TEST")->PhoneNumbers(), (TAStringList{"PHW=42"}));
  EXPECT_EQ(client.CacheVersion, 19);
  EXPECT_EQ(client.Groups(), (TAStringList{"0=Friends", "1=Work Mates"}));
  EXPECT_EQ(client.Options, TAIMClientOptions{icoGTCAddToList});
  EXPECT_EQ(phones, (TAStringList{"PHH=555 1", "MOB=Y"}));
  // NLN, ILN, FLN b (FLN nobody: nothing), ADD, ADD, REM, BPR
  EXPECT_EQ(log.contactsChanged, 1 + 7);
  EXPECT_FALSE(log.Has("error"));
  client.SetActive(false);
}

TEST(IMText, LookupsFollowRenamesAndKeepTheListOrder) {
  TAIMClientContactList list;
  TAIMClientContact* a = list.Add("a@x.test", "Same");
  TAIMClientContact* b = list.Add("b@x.test", "same");
  TAIMClientContact* c = list.Add("c@x.test", "a@X.test");  // a screen name that is a's name
  EXPECT_EQ(list.Find("SAME"), a);
  a->SetScreenName("Other");
  EXPECT_EQ(list.Find("same"), b);
  EXPECT_EQ(list.Find("other"), a);
  EXPECT_EQ(list.Find("a@x.test"), a) << "the first in list order";
  b->SetScreenName("");
  EXPECT_EQ(list.Find("same"), nullptr);
  EXPECT_EQ(list.Find("B@x.test"), b);
  c->SetScreenName("Carol");
  EXPECT_EQ(list.Find("c@x.test"), c);
  TAIMClientContact copy = *c;  // a copy renamed leaves the list's contact alone
  copy.SetScreenName("Someone");
  EXPECT_EQ(list.Find("carol"), c);
  EXPECT_EQ(list.Find("someone"), nullptr);
  c->SetScreenName("Later");
  a->SetScreenName("later");  // an earlier contact takes the name's lead
  EXPECT_EQ(list.Find("LATER"), a);
  a->SetScreenName("");
  EXPECT_EQ(list.Find("later"), c);
  EXPECT_EQ(list.Find("other"), nullptr);

  // An indexed list gives what the plain one gives, a name holding "=" too.
  TAStringList plain, indexed;
  TAIMValueIndex index;
  const std::pair<const char*, const char*> writes[] = {{"PHH", "1"}, {"phh", "2"}, {"PHW", ""},
                                                        {"PHW", "3"}, {"a=b", "x"}, {"A=B", "y"},
                                                        {"phw", "4"}};
  for (const auto& [name, value] : writes) {
    SetListValue(plain, name, value);
    SetListValue(indexed, index, name, value);
    EXPECT_EQ(indexed, plain) << name;
  }
}

// A client signed in to a server that sends lines as its lists (count of each kind) and then
// the QNG that ends them; taking them in is measured as work in proportion to their size.
struct ListsReceived {
  ListsReceived(const char* what, std::string text, int count)
      : lines(std::move(text)), server([this, count](Conn& c) {
          if (!SignIn(c)) return;
          c.Write("SYN 5 12 " + std::to_string(count) + " " + std::to_string(count) + "\r\n");
          c.Write(lines);
          c.Write("QNG 50\r\n");
          c.ReadLine(60000);
        }) {
    Hook(client, log);
    client.OnServerMessage = [this](TAIMClient*, const std::string& cmd, const std::string&) {
      if (cmd == "QNG") done = true;
    };
    client.Host = "127.0.0.1";
    client.Port = server.Port();
    kvtest::ExpectBoundedWork(what, lines.size(), [&] {
      client.SetActive(true);
      Pump([&] { return done.load(); }, 120000);
    });
  }

  const std::string lines;
  std::atomic<bool> done{false};
  LineServer server;
  Log log;
  TAIMClient client;
};

TEST(IMClient, LongListsFromTheServerCostInProportion) {
  // 30,000 each of contacts, presence lines, groups, and phone numbers of one contact, and
  // every contact renamed to one screen name: each lookup used to walk the whole list.
  constexpr int kCount = 30000;
  std::string lines;
  for (int i = 0; i < kCount; ++i)
    lines += "LSG " + std::to_string(i) + " Group%20" + std::to_string(i) + "\r\n";
  for (int i = 0; i < kCount; ++i)
    lines += "LST u" + std::to_string(i) + "@x.test User%20" + std::to_string(i) + " 11 1\r\n";
  for (int i = 0; i < kCount; ++i)
    lines += "NLN BSY u" + std::to_string(kCount - 1 - i) + "@x.test Same%20Name 0\r\n";
  for (int i = 0; i < kCount; ++i)
    lines += "BPR 1 u0@x.test ph" + std::to_string(i) + " " + std::to_string(i) + "\r\n";
  ListsReceived received("the lists", std::move(lines), kCount);
  ASSERT_TRUE(received.done.load());
  TAIMClient& client = received.client;
  TAIMClientContactList& list = client.Contacts();
  ASSERT_EQ(list.Count(), kCount);
  EXPECT_EQ(list.Find("same name"), list.Items(0));
  EXPECT_EQ(list.Find("U77@X.TEST")->Presence, icpBusy);
  EXPECT_EQ(client.Groups().size(), size_t(kCount));
  EXPECT_EQ(client.Groups().back(), "29999=Group 29999");
  EXPECT_EQ(list.Items(0)->PhoneNumbers().size(), size_t(kCount));
  client.SetActive(false);
}

TEST(IMText, ListValuesOfOneHashCostInProportion) {
  // Names that all share one hash in the index: a lookup may pass each of them, but no
  // other name of the same hash is taken for a change of the list, which would index the
  // whole list again for every name (cubic in the names).
  constexpr int kNames = 2000;
  TAStringList indexed;
  TAIMValueIndex index;
  index.hash = [](std::string_view) { return 7u; };
  kvtest::ExpectBoundedWork("values of one hash", kNames * 16, [&] {
    for (int round = 0; round < 2; ++round)
      for (int i = 0; i < kNames; ++i)
        SetListValue(indexed, index, "PH" + std::to_string(i), std::to_string(round));
  });
  ASSERT_EQ(indexed.size(), size_t(kNames));
  EXPECT_EQ(indexed.front(), "PH0=1");
  EXPECT_EQ(indexed.back(), "PH" + std::to_string(kNames - 1) + "=1");

  // A line the caller renamed is still noticed, and the list read afresh.
  TAStringList list;
  TAIMValueIndex keyed;
  for (int i = 0; i < 10; ++i) SetListValue(list, keyed, "PH" + std::to_string(i), "v");
  list[5] = "OTHER=x";
  SetListValue(list, keyed, "PH5", "2");
  EXPECT_EQ(list.back(), "PH5=2");
  SetListValue(list, keyed, "other", "y");
  EXPECT_EQ(list[5], "OTHER=y");
}

TEST(IMText, NamesHoldingEqualsMatchAsTheWalkDoes) {
  // "a=b=c" is the line of "a" and of "a=b" alike, whichever name wrote it, and a value
  // holding "=" gives its line more names. Writes of short names and values of "a", "B",
  // "=" and "" mixed at random: the indexed list stays what the plain list's walk makes.
  const char* const pieces[] = {"a", "A", "b", "=", "="};
  uint32_t state = 38;
  const auto next = [&](uint32_t below) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % below;
  };
  const auto text = [&] {
    std::string t;
    for (uint32_t n = next(5); n > 0; --n) t += pieces[next(5)];
    return t;
  };
  for (int run = 0; run < 40; ++run) {
    TAStringList plain, indexed;
    TAIMValueIndex index;
    for (int write = 0; write < 60; ++write) {
      const std::string name = text(), value = text();
      SetListValue(plain, name, value);
      SetListValue(indexed, index, name, value);
      ASSERT_EQ(indexed, plain) << "run " << run << ", write " << write << ": " << name << " = "
                                << value;
    }
    // Then the lines in list order from somewhere, each under one of its own names (a
    // write finds its name first at the line after the last one written).
    for (size_t at = next(uint32_t(plain.size())); at < plain.size(); ++at) {
      const std::string& line = plain[at];
      size_t eq = line.find('=');
      for (uint32_t more = next(3); more > 0 && line.find('=', eq + 1) != std::string::npos; --more)
        eq = line.find('=', eq + 1);
      const std::string name = line.substr(0, eq), value = text();
      SetListValue(plain, name, value);
      SetListValue(indexed, index, name, value);
      ASSERT_EQ(indexed, plain) << "run " << run << ", line " << at << ": " << name << " = "
                                << value;
    }
  }
}

TEST(IMText, ListValuesOfNamesHoldingEqualsCostInProportion) {
  // A name holding "=" was matched by a walk of the whole list, so that a server's groups
  // or phone numbers named so took the square of their count. Each shape writes every
  // name twice; in the last, each name loses its line before it is written again, which
  // an index that still took the line for the name's would find out only by reading the
  // whole list again.
  constexpr int kNames = 10000;
  struct Shape {
    const char* what;
    std::function<std::vector<std::pair<std::string, std::string>>(int i, int round)> writes;
    std::string last;  // the last line of the list afterwards
    size_t lines = kNames;
  };
  const auto n = [](int i) { return std::to_string(i); };
  const std::string top = n(kNames - 1);
  const Shape shapes[] = {
      {"names under one first part",
       [&](int i, int round) {
         return std::vector<std::pair<std::string, std::string>>{{"g=" + n(i), "v" + n(round)}};
       },
       "g=" + top + "=v1"},
      {"names of many parts",
       [&](int i, int round) {
         return std::vector<std::pair<std::string, std::string>>{
             {"a=b=c=d=e=f=" + n(i) + "=x", "v" + n(round)}};
       },
       "a=b=c=d=e=f=" + top + "=x=v1"},
      {"values that make the names",
       [&](int i, int round) {
         return std::vector<std::pair<std::string, std::string>>{{"p" + n(i), "x=" + n(round)},
                                                                 {"P" + n(i) + "=X", "y"}};
       },
       "p" + top + "=x=y"},
      {"values that take the names away",
       [&](int i, int) {
         // "q1=x" is a name of the line "q1=x=1", then of no line once "q1" is "z".
         return std::vector<std::pair<std::string, std::string>>{{"q" + n(i), "x=1"},
                                                                 {"q" + n(i) + "=x", "2"},
                                                                 {"q" + n(i), "z"},
                                                                 {"q" + n(i) + "=x", "3"}};
       },
       "q" + top + "=x=3", 2 * kNames},
  };
  for (const Shape& shape : shapes) {
    std::vector<std::pair<std::string, std::string>> writes;
    size_t bytes = 0;
    for (int round = 0; round < 2; ++round)
      for (int i = 0; i < kNames; ++i)
        for (auto& w : shape.writes(i, round)) {
          bytes += w.first.size() + w.second.size() + 2;
          writes.push_back(std::move(w));
        }
    TAStringList list;
    TAIMValueIndex index;
    kvtest::ExpectBoundedWork(shape.what, bytes, [&] {
      for (const auto& [name, value] : writes) SetListValue(list, index, name, value);
    });
    ASSERT_EQ(list.size(), shape.lines) << shape.what;
    EXPECT_EQ(list.back(), shape.last) << shape.what;
  }
}

TEST(IMClient, NamesBuiltToCollideCostInProportion) {
  // Groups, contacts and phone numbers named to collide under the former hash whatever its
  // seed (bytes "a", 0xE1, "e"): the server's lines of them cost what ordinary names cost.
  constexpr int kCount = 3000;
  const std::vector<std::string> names = kvtest::CollidingNames(kCount);
  std::string lines;
  for (int i = 0; i < kCount; ++i) lines += "LSG " + names[size_t(i)] + " G\r\n";
  for (int i = 0; i < kCount; ++i) lines += "LST " + names[size_t(i)] + " U 11 1\r\n";
  for (int i = 0; i < kCount; ++i)
    lines += "BPR 1 " + names[0] + " " + names[size_t(i)] + " " + std::to_string(i) + "\r\n";
  ListsReceived received("colliding names", std::move(lines), kCount);
  ASSERT_TRUE(received.done.load());
  TAIMClient& client = received.client;
  TAIMClientContactList& list = client.Contacts();
  ASSERT_EQ(list.Count(), kCount);
  EXPECT_EQ(list.Find(names[kCount - 1]), list.Items(kCount - 1));
  EXPECT_EQ(client.Groups().size(), size_t(kCount));
  EXPECT_EQ(list.Items(0)->PhoneNumbers().size(), size_t(kCount));
  client.SetActive(false);
}

TEST(IMClient, ChatConversations) {
  std::mutex m;
  std::vector<std::string> sbLines;
  LineServer sb([&](Conn& c) {
    const std::string first = c.ReadLine();
    {
      std::lock_guard<std::mutex> g(m);
      sbLines.push_back(first);
    }
    if (first.rfind("USR", 0) == 0) {
      c.Write("USR 1 OK user@example.test Friendly\r\n");
      std::string cal = c.ReadLine();
      std::lock_guard<std::mutex> g(m);
      sbLines.push_back(cal);
      return;
    }
    c.Write("IRO 1 1 2 a@x.test Alice%20A\r\nJOI b@x.test Bob\r\n");
    const std::string payload =
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nHello there";
    const std::string msg =
        "MSG a@x.test Alice%20A " + std::to_string(payload.size()) + "\r\n" + payload;
    c.Write(msg.substr(0, 40));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    c.Write(msg.substr(40));
    const std::string typing =
        "MIME-Version: 1.0\r\nContent-Type: text/x-msmsgscontrol\r\nTypingUser: "
        "b@x.test\r\n\r\n\r\n";
    c.Write("MSG b@x.test Bob " + std::to_string(typing.size()) + "\r\n" + typing);
    const std::string bare = "no header at all";
    c.Write("MSG b@x.test Bob " + std::to_string(bare.size()) + "\r\n" + bare);
    c.Write("ACK 2\r\nNAK 3\r\n217 4\r\nBYE a@x.test\r\n");
    std::string out = c.ReadLine();  // the message the test sends
    std::string body = c.ReadBytes(static_cast<size_t>(std::stoi(GetWord(out, 3))));
    std::lock_guard<std::mutex> g(m);
    sbLines.push_back(out + "|" + body);
  });
  std::string xfr;
  LineServer ns([&](Conn& c) {
    if (!SignIn(c)) return;
    // Chat servers nobody asked for, as many as the server likes: none is opened.
    for (int i = 0; i < 50; ++i)
      c.Write("XFR " + std::to_string(100 + i) + " SB 127.0.0.1:" + std::to_string(sb.Port()) +
              " CKI UNASKED\r\n");
    c.Write("RNG 1 127.0.0.1:" + std::to_string(sb.Port()) + " CKI NOPE z@x.test Zed\r\n");
    c.Write("RNG 11752013 127.0.0.1:" + std::to_string(sb.Port()) +
            " CKI KEY123 a@x.test Alice%20A\r\n");
    std::string l = c.ReadLine();  // XFR n SB
    {
      std::lock_guard<std::mutex> g(m);
      xfr = l;
    }
    c.Write("XFR " + GetWord(l, 1) + " SB 127.0.0.1:" + std::to_string(sb.Port()) +
            " CKI KEY9\r\n");
    c.ReadLine(3000);
  });

  std::vector<std::string> chat;
  std::mutex chatLock;
  Log log;  // outlives the client, whose threads write to it
  TAIMClient client;
  Hook(client, log);
  auto note = [&](const std::string& s) {
    std::lock_guard<std::mutex> g(chatLock);
    chat.push_back(s);
  };
  client.OnRing = [&](TAIMClient*, const std::string& addr, const std::string& name, bool& accept) {
    note("ring " + addr + " " + name);
    accept = addr == "a@x.test";
  };
  client.OnOpenSwitchboard = [&](TAIMClient*, TAIMSwitchboard* b) {
    note("open " + b->Host() + " " + b->Auth());
    b->OnJoin = [&](TAIMSwitchboard*, const std::string& a, const std::string& n) {
      note("join " + a + " " + n);
    };
    b->OnLeave = [&](TAIMSwitchboard*, const std::string& a) { note("leave " + a); };
    b->OnMessage = [&](TAIMSwitchboard* s, const std::string& a, const std::string& n,
                       const std::string& t, const std::string& h) {
      note("message " + a + " " + n + " " + t + " [" + GetHeaderField(h, "Content-Type") + "]");
      if (t == "no header at all") s->SendMessage("Hi back");
    };
    b->OnTyping = [&](TAIMSwitchboard*, const std::string& a, const std::string& n) {
      note("typing " + a + " " + n);
    };
    b->OnAcknowledgement = [&](TAIMSwitchboard*, bool ok) { note(ok ? "ack" : "nak"); };
    b->OnError = [&](TAIMSwitchboard*, int code, const std::string& text) {
      note("error " + std::to_string(code) + " " + text);
    };
    b->OnDebug = [&](TAIMSwitchboard*, const std::string& d, const std::string& data) {
      if (d == "-->" && data.rfind("ANS", 0) == 0) note("debug " + data);
    };
    b->OnDisconnect = [&](TAIMSwitchboard*) { note("end"); };
  };
  client.Host = "127.0.0.1";
  client.Port = ns.Port();
  client.SetActive(true);
  Pump([&] {
    std::lock_guard<std::mutex> g(chatLock);
    return std::find(chat.begin(), chat.end(), "end") != chat.end();
  });
  Pump([&] { return client.Switchboards().Count() == 0; });
  EXPECT_EQ(client.Switchboards().Count(), 0);  // freed once its thread ended
  {
    std::lock_guard<std::mutex> g(chatLock);
    EXPECT_EQ(chat, (std::vector<std::string>{
                        "ring z@x.test Zed", "ring a@x.test Alice%20A", "open 127.0.0.1 KEY123",
                        "debug ANS 1 user@example.test ******** 11752013",
                        "join a@x.test Alice%20A", "join b@x.test Bob",
                        "message a@x.test Alice%20A Hello there [text/plain; charset=UTF-8]",
                        "typing b@x.test Bob", "message b@x.test Bob no header at all []", "ack",
                        "nak", "error 217 Principal not on-line", "leave a@x.test", "end"}));
    chat.clear();
  }
  // A chat the user opens: the chat server's address comes with XFR, the contact is called.
  client.OpenChat("z@x.test");
  Pump([&] {
    std::lock_guard<std::mutex> g(m);
    return sbLines.size() >= 4;
  });
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(xfr, "XFR 5 SB");
  ASSERT_EQ(sbLines.size(), 4u);
  EXPECT_EQ(sbLines[0], "ANS 1 user@example.test KEY123 11752013");
  const std::string sent =
      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nHi back";
  EXPECT_EQ(sbLines[1], "MSG 2 A " + std::to_string(sent.size()) + "|" + sent);
  EXPECT_EQ(sbLines[2], "USR 1 user@example.test KEY9");
  EXPECT_EQ(sbLines[3], "CAL 2 z@x.test");
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// A chat server that sends what each round of a script makes, each round once the last was
// taken in (its ACK seen), then says goodbye: taking it all in is measured as work in
// proportion to its size.
TEST(IMSwitchboard, ManyLinesAndSlowPayloadsCostInProportion) {
  struct Shape {
    const char* what;
    int rounds;
    std::function<void(Conn&)> round;  // writes one round, its ACK last
    // Processor time, both ends and their system calls: the former reading took about five
    // times it for the lines (it moved the rest of a read for each line) and nearly twice it
    // for the trickle (it read the message line again for each piece).
    double msBase, msPerKiB;
    int messages = 0;
  };
  constexpr size_t kRound = 60 * 1024;  // a read's worth, under the buffer's limit
  std::string blanks;
  for (size_t i = 0; i < kRound / 2; ++i) blanks += "\r\n";
  // A message line as long as a line may be, then its payload a few bytes at a time.
  const std::string payload(kMaxIMPayload, 'p');
  const std::string longLine =
      "MSG a@x.test " + std::string(15 * 1024, 'N') + " " + std::to_string(payload.size());
  const std::vector<Shape> shapes = {
      {"many empty lines in one read", 32, [&](Conn& c) { c.Write(blanks + "ACK 1\r\n"); }, 500, 1},
      {"a long message line and its payload trickled", 1,
       [&](Conn& c) {
         c.Write(longLine + "\r\n");
         for (size_t i = 0; i < payload.size(); i += 4) {
           c.Write(payload.substr(i, 4));
           std::this_thread::sleep_for(std::chrono::microseconds(50));
         }
         c.Write("ACK 1\r\n");
       },
       2500, 0, 1},
  };
  for (const Shape& shape : shapes) {
    std::atomic<int> acks{0}, messages{0};
    LineServer sb([&](Conn& c) {
      if (c.ReadLine().rfind("USR 1 ", 0) != 0) return;
      int nodelay = 1;
      (void)!setsockopt(c.Handle(), IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
      for (int r = 0; r < shape.rounds; ++r) {
        shape.round(c);
        for (int waited = 0; acks.load() <= r && waited < 20000; ++waited)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      c.Write("BYE a@x.test\r\n");
      c.WaitClosed();
    });
    TAIMSwitchboard board("127.0.0.1", sb.Port(), kLogin, "Me", "KEY", "");
    board.OnAcknowledgement = [&](TAIMSwitchboard* s, bool) {
      if (++acks == shape.rounds) s->Close();
    };
    board.OnMessage = [&](TAIMSwitchboard*, const std::string&, const std::string&,
                          const std::string& text, const std::string&) {
      if (text == payload) ++messages;
    };
    const size_t bytes = size_t(shape.rounds) * kRound;
    kvtest::FuzzLimits limits;
    limits.msBase = shape.msBase;
    limits.msPerKiB = shape.msPerKiB;
    kvtest::ExpectBoundedWork(
        shape.what, bytes,
        [&] {
          board.Start("");
          for (int waited = 0; !board.Finished() && waited < 120000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        limits);
    EXPECT_TRUE(board.Finished()) << shape.what;
    EXPECT_EQ(acks.load(), shape.rounds) << shape.what;
    EXPECT_EQ(messages.load(), shape.messages) << shape.what;
  }
}
