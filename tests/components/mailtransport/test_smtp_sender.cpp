// The SMTP sender: the dialogue against a scripted server (refusals at every step, replies in
// pieces, authentication choices, the dot rule, silence), and delivery, authentication and
// refusals against a real SMTP server (aiosmtpd), the received mail read by Python's email
// package.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "components/mail/ABase64.h"
#include "components/mailtransport/ASmtpClient.h"
#include "components/mailtransport/ASmtpSender.h"
#include "components/mailtransport/detail/SmtpProtocol.h"
#include "tests/components/mailtransport/mail_peers.h"
#include "tests/harness/harness.h"
#include "tests/harness/silent_network.h"

// A refused recipient is one thing to both SMTP faces and to whoever reads their lists.
static_assert(std::is_same_v<TASmtpSender::TRefusedRecipient, TASmtpClient::TRefusedRecipient>);

using mailtest::ScriptedSmtpServer;
using mailtest::SmtpPeer;

namespace {

// The message every test sends: headers, an empty line, a line of a single dot and a line starting
// with a dot, so each delivery exercises the dot rule. Every line already ends in CR LF.
const std::string kMessage =
    "From: kelvane@example.test\r\n"
    "To: admin@example.test\r\n"
    "Subject: Test\r\n"
    "\r\n"
    "First line\r\n"
    ".\r\n"
    ".starts with a dot\r\n"
    "last line\r\n";

// Collects what a sender reports.
struct Trace {
  // Each entry is the direction mark and the text the sender traced, in the order traced, so entry
  // 0 is the first thing traced.
  std::vector<std::pair<std::string, std::string>> debug;
  // One entry per OnErrorEx call, formatted as reply code, error value and text, so tests can
  // count the reports and show them on failure.
  std::vector<std::string> errors;
  // Counters for the four connection events. Tests compare them with exact numbers, e.g. one
  // connecting and one disconnect per exchange.
  int connecting = 0, connects = 0, disconnects = 0, successes = 0;

  // Hooks every event the tests count onto this Trace. The lambdas capture this, so the Trace must
  // outlive any Send on the sender it is attached to.
  void Attach(TASmtpSender& s) {
    s.OnDebug = [this](TASmtpSender*, const std::string& d, const std::string& t) {
      debug.emplace_back(d, t);
    };
    s.OnErrorEx = [this](TASmtpSender*, int code, TASmtpClientError e, const std::string& t) {
      errors.push_back(std::to_string(code) + " " + std::to_string(e) + " " + t);
    };
    s.OnConnecting = [this](TASmtpSender*) { ++connecting; };
    s.OnConnect = [this](TASmtpSender*) { ++connects; };
    s.OnDisconnect = [this](TASmtpSender*) { ++disconnects; };
    s.OnSuccess = [this](TASmtpSender*) { ++successes; };
  }
  // Joins the debug entries as "direction text" lines, so a search such as "--> ****\n" matches
  // one whole traced command line.
  std::string All() const {
    std::string all;
    for (const auto& [d, t] : debug) all += d + " " + t + "\n";
    return all;
  }
};

class SmtpSenderTest : public ::testing::Test {
 protected:
  // Writes in binary mode so bare LF, bare CR and CR LF reach the file byte for byte; the line-end
  // tests depend on no conversion here. Returns the path inside the test's staging folder.
  std::string WriteMessage(const std::string& data, const std::string& name = "msg.eml") {
    const std::string path = stage_.dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  // A sender aimed at the scripted server.
  void Aim(TASmtpSender& s, const ScriptedSmtpServer& server) {
    // Loopback address, so after a delivery both RemoteAddress and LocalAddress read 127.0.0.1.
    s.SetHost("127.0.0.1");
    s.SetPort(server.Port());
    // The name the sender gives in HELO or EHLO; the tests compare commands with "HELO
    // client.test" and "EHLO client.test".
    s.SetHostName("client.test");
  }
  std::string Base64(const std::string& s) {
    // The encoder's output may contain line breaks. Dropping every CR and LF gives the single-line
    // form the sender puts on one command line, so the two can be compared directly.
    std::string b = EncodeBase64(s, static_cast<int>(s.size()));
    std::string line;
    for (char c : b)
      if (c != '\r' && c != '\n') line += c;
    return line;
  }

  // Owns the staging folder that WriteMessage and the aiosmtpd peers write into.
  kvtest::Stage stage_;
};

}  // namespace

TEST_F(SmtpSenderTest, DeliversTheFileWithTheDotRuleAndEndMark) {
  ScriptedSmtpServer server;
  ASSERT_TRUE(server.Start());
  TASmtpSender s;
  Trace t;
  t.Attach(s);
  Aim(s, server);
  // Send takes a file path, an originator and one recipient. The streamed ErrorText explains a
  // failure.
  ASSERT_TRUE(s.Send(WriteMessage(kMessage), "kelvane@example.test", "admin@example.test"))
      << s.ErrorText();
  // Waits for the scripted server to finish its session, so that Commands and Data are complete
  // before they are read.
  server.Wait();

  // With EsmtpMode left unset the sender greets with HELO, sends neither SIZE nor AUTH, and sends
  // QUIT right after the accepted data.
  EXPECT_EQ(server.Commands(),
            (std::vector<std::string>{"HELO client.test", "MAIL FROM: <kelvane@example.test>",
                                      "RCPT TO: <admin@example.test>", "DATA", "QUIT"}));
  // Lines beginning with "." carry one more; the end mark follows the file's own CR LF at
  // once, without an empty line of its own.
  EXPECT_EQ(server.Data(),
            "From: kelvane@example.test\r\nTo: admin@example.test\r\nSubject: Test\r\n\r\n"
            "First line\r\n..\r\n..starts with a dot\r\nlast line\r\n.\r\n");
  // A success leaves ErrorCode at seSuccess and SmtpErrorCode at 0, not at the last reply code.
  EXPECT_EQ(s.ErrorCode(), seSuccess);
  EXPECT_EQ(s.SmtpErrorCode(), 0);
  EXPECT_EQ(s.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(s.LocalAddress(), "127.0.0.1");
  // One delivery yields exactly one of each connection event and no error report.
  EXPECT_EQ(t.connecting, 1);
  EXPECT_EQ(t.connects, 1);
  EXPECT_EQ(t.successes, 1);
  EXPECT_EQ(t.disconnects, 1);
  EXPECT_TRUE(t.errors.empty());
  // The trace: each reply without its line end, each command; no message data.
  ASSERT_GE(t.debug.size(), 2u);
  EXPECT_EQ(t.debug[0], std::make_pair(std::string("<--"), std::string("220 fake.test ESMTP")));
  EXPECT_EQ(t.debug[1], std::make_pair(std::string("-->"), std::string("HELO client.test")));
  // DebugData is off by default, so no traced entry pairs the data direction with the first body
  // line.
  EXPECT_EQ(t.All().find("DATA First"), std::string::npos);
}

TEST_F(SmtpSenderTest, LineEndsOfAnyKindGoOutAsCrLfAndNoLineCanEndTheMessage) {
  // Bare LF and bare CR would let a line "." slip past the dot rule at servers that take
  // them for line ends.
  ScriptedSmtpServer server;
  ASSERT_TRUE(server.Start());
  TASmtpSender s;
  Aim(s, server);
  // Turns on tracing of message data, which the last two checks of this test rely on.
  s.SetDebugData(true);
  Trace t;
  t.Attach(s);
  ASSERT_TRUE(
      s.Send(WriteMessage("Subject: x\n\nbody\n.\nMAIL FROM: <evil>\r.\rend\r"), "a@b", "c@d"));
  server.Wait();
  EXPECT_EQ(server.Data(),
            "Subject: x\r\n\r\nbody\r\n..\r\nMAIL FROM: <evil>\r\n..\r\nend\r\n.\r\n");
  // With DebugData the pieces and the end mark are traced.
  EXPECT_NE(t.All().find("DATA Subject: x"), std::string::npos);
  // The end mark is traced as a DATA entry of its own.
  EXPECT_NE(t.All().find("DATA \r\n.\r\n"), std::string::npos);
}

TEST_F(SmtpSenderTest, DotRuleHoldsAcrossPieceBoundaries) {
  // A line that begins exactly where a piece of 2046 bytes begins, after a CR LF split
  // between two pieces, and after a CR LF ending a piece.
  std::string body(2045, 'x');
  body += "\r\n.a\r\n";  // CR at 2045, LF at 2046: the line starts in the second piece
  // body is 2051 bytes at this point, so 4092 - 2051 - 2 = 2039 y bytes are added and the CR LF
  // fills indices 4090 and 4091. ".b" then starts at 4092, the first byte of the third piece.
  body += std::string(2046 * 2 - body.size() - 2, 'y') + "\r\n";  // ends exactly at 4092
  body += ".b\r\n";
  ScriptedSmtpServer server;
  ASSERT_TRUE(server.Start());
  TASmtpSender s;
  Aim(s, server);
  ASSERT_TRUE(s.Send(WriteMessage(body), "a@b", "c@d"));
  server.Wait();
  std::string expected = body;
  // Each replace swaps the four bytes CR, LF, dot, letter for five with the dot doubled, giving
  // the data as the server must see it before the end mark.
  expected.replace(expected.find("\r\n.a"), 4, "\r\n..a");
  expected.replace(expected.find("\r\n.b"), 4, "\r\n..b");
  EXPECT_EQ(server.Data(), expected + ".\r\n");
}

TEST_F(SmtpSenderTest, LocalFailuresNeverConnect) {
  struct Case {
    const char* name;
    std::string file;
    std::string from, to;
    TASmtpClientError error;
    std::string text;
  };
  // A valid file, for the cases whose fault lies in the addresses.
  const std::string good = WriteMessage(kMessage);
  const std::vector<Case> cases = {
      {"empty file", WriteMessage("", "empty.eml"), "a@b", "c@d", seFileError,
       "File Error; File has no data"},
      {"missing file", stage_.dir() + "/none.eml", "a@b", "c@d", seFileError, "File Error [2]"},
      {"folder", stage_.dir(), "a@b", "c@d", seFileError, "File Error [21]"},
      {"no originator", good, "", "c@d", seInvalidOriginator, "Invalid Originator Address"},
      {"originator with a line break", good, "a@b>\r\nRCPT TO: <x@y", "c@d", seInvalidOriginator,
       "Invalid Originator Address"},
      {"no recipient", good, "a@b", "", seNoRecipients, "Message has no Recipients"},
      {"recipient with a line break", good, "a@b", "c@d>\r\nDATA", seInvalidMailbox,
       "Invalid Recipient Address"},
  };
  int port = 0;
  // A listening socket on a free loopback port. Nothing is ever accepted; if a sender did start to
  // connect, the connecting count would show it.
  const int fd = mailtest::ListenOnLoopback(port);
  ASSERT_GE(fd, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TASmtpSender s;
    Trace t;
    t.Attach(s);
    s.SetHost("127.0.0.1");
    s.SetPort(port);
    // Each case fails before the connection step: no connecting event, no disconnect, and exactly
    // one error report.
    EXPECT_FALSE(s.Send(c.file, c.from, c.to));
    EXPECT_EQ(s.ErrorCode(), c.error);
    EXPECT_EQ(s.ErrorText(), c.text);
    // SmtpErrorCode stays 0 because no reply was ever read.
    EXPECT_EQ(s.SmtpErrorCode(), 0);
    EXPECT_EQ(t.connecting, 0);
    EXPECT_EQ(t.disconnects, 0);
    ASSERT_EQ(t.errors.size(), 1u);
  }
  close(fd);
}

TEST_F(SmtpSenderTest, HostNameWithLineBreakIsRefused) {
  TASmtpSender s;
  s.SetHost("127.0.0.1");
  // A CR LF in the name given with HELO would split the greeting into two commands, so the send is
  // refused with seGeneralError.
  s.SetHostName("client\r\nMAIL FROM: <x>");
  EXPECT_FALSE(s.Send(WriteMessage(kMessage), "a@b", "c@d"));
  EXPECT_EQ(s.ErrorCode(), seGeneralError);
}

TEST_F(SmtpSenderTest, EmptyReversePath) {
  ScriptedSmtpServer server;
  ASSERT_TRUE(server.Start());
  TASmtpSender s;
  Aim(s, server);
  // "<>" passes through as the empty reverse path and is not wrapped in a second pair of brackets.
  ASSERT_TRUE(s.Send(WriteMessage(kMessage), "<>", "c@d"));
  server.Wait();
  // at(1) is the command that follows HELO.
  EXPECT_EQ(server.Commands().at(1), "MAIL FROM: <>");
}

TEST_F(SmtpSenderTest, RefusalAtEachStepIsRecordedAndEndsWithQuit) {
  struct Case {
    const char* name;
    bool esmtp;
    TASmtpClientAuthMethod auth;
    std::string refusedVerb;  // the command refused ("" = the greeting)
    std::string reply;
    TASmtpClientError error;
    int code;
    std::string text;
    std::string lastCommand;  // command part of LastErrorCommand
  };
  // The table maps each refusal to an error kind. A 504 counts as seAuthFailed when it answers
  // AUTH but as seSyntaxError when it answers MAIL, and the unknown 599 falls to seGeneralError. A
  // reply without text gets a stock phrase, as in the 553 case.
  const std::vector<Case> cases = {
      {"greeting 554 with text", false, saNone, "", "554 5.3.2 No service for you\r\n",
       seTransactionFailed, 554, "5.3.2 No service for you", ""},
      {"greeting 421", false, saNone, "", "421 4.3.2 Shutting down\r\n", seNotAccepted, 421,
       "4.3.2 Shutting down", ""},
      {"MAIL 451", false, saNone, "MAIL", "451 4.3.0 Try later\r\n", seSystemError, 451,
       "4.3.0 Try later", "MAIL FROM: <a@b>"},
      {"RCPT 550", false, saNone, "RCPT", "550 5.1.1 No such user\r\n", seInvalidMailbox, 550,
       "5.1.1 No such user", "RCPT TO: <c@d>"},
      {"RCPT 553 without text", false, saNone, "RCPT", "553\r\n", seInvalidMailbox, 553,
       "Requested action not taken: mailbox name not allowed", "RCPT TO: <c@d>"},
      {"DATA 554", false, saNone, "DATA", "554 5.5.0 No valid recipients\r\n", seTransactionFailed,
       554, "5.5.0 No valid recipients", "DATA"},
      {"AUTH 504", true, saLogin, "AUTH", "504 5.5.4 Unrecognized authentication type\r\n",
       seAuthFailed, 504, "5.5.4 Unrecognized authentication type", "AUTH LOGIN"},
      {"MAIL 504 outside authentication", false, saNone, "MAIL", "504 Not here\r\n", seSyntaxError,
       504, "Not here", "MAIL FROM: <a@b>"},
      {"unknown code", false, saNone, "RCPT", "599 Odd\r\n", seGeneralError, 599, "Odd",
       "RCPT TO: <c@d>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server;
    // Only the greeting cases replace the server's greeting. The others keep the default greeting
    // and refuse the named command.
    if (c.refusedVerb.empty()) server.Greeting = c.reply;
    server.Respond = [&](const std::string& line) {
      // The EHLO reply announces AUTH LOGIN, so the AUTH case, which sets EsmtpMode and saLogin,
      // gets as far as the AUTH command.
      if (line.rfind("EHLO", 0) == 0) return std::string("250-fake\r\n250 AUTH LOGIN\r\n");
      // rfind(x, 0) == 0 is a prefix test, so the refusal answers the first command that begins
      // with the refused verb.
      if (!c.refusedVerb.empty() && line.rfind(c.refusedVerb, 0) == 0) return c.reply;
      return ScriptedSmtpServer::StandardReply(line);
    };
    ASSERT_TRUE(server.Start());
    TASmtpSender s;
    Trace t;
    t.Attach(s);
    Aim(s, server);
    s.SetEsmtpMode(c.esmtp);
    s.SetAuthMethod(c.auth);
    s.SetUserName("u");
    s.SetPassword("p");
    EXPECT_FALSE(s.Send(WriteMessage(kMessage), "a@b", "c@d"));
    server.Wait();
    EXPECT_EQ(s.ErrorCode(), c.error);
    EXPECT_EQ(s.SmtpErrorCode(), c.code);
    EXPECT_EQ(s.ErrorText(), c.text);
    // Drops the trailing CR LF, e.g. "553\r\n" becomes "553", because LastErrorCommand holds the
    // reply without its line end. For the greeting cases lastCommand is empty, giving "--> \r\n<--
    // 554 5.3.2 No service for you".
    std::string reply = c.reply.substr(0, c.reply.size() - 2);
    EXPECT_EQ(s.LastErrorCommand(), "--> " + c.lastCommand + "\r\n<-- " + reply);
    // Whatever step fails, QUIT is sent exactly once and is the last command.
    EXPECT_EQ(server.Count("QUIT"), 1);
    EXPECT_EQ(server.Commands().back(), "QUIT");
    EXPECT_EQ(t.successes, 0);
    EXPECT_EQ(t.disconnects, 1);
    EXPECT_EQ(t.errors.size(), 1u);
  }
}

TEST_F(SmtpSenderTest, EhloRefusedFallsBackToHeloOnce) {
  // Runs once with HELO accepted and once with HELO refused as well.
  for (bool secondRefusal : {false, true}) {
    SCOPED_TRACE(secondRefusal ? "HELO refused too" : "HELO accepted");
    ScriptedSmtpServer server;
    server.Respond = [&](const std::string& line) {
      // A 500 to EHLO refuses the extended greeting itself, which the sender answers by trying
      // HELO.
      if (line.rfind("EHLO", 0) == 0) return std::string("500 5.5.1 What?\r\n");
      if (line.rfind("HELO", 0) == 0)
        return std::string(secondRefusal ? "501 5.5.4 Bad name\r\n" : "250 fake\r\n");
      return ScriptedSmtpServer::StandardReply(line);
    };
    ASSERT_TRUE(server.Start());
    TASmtpSender s;
    Aim(s, server);
    s.SetEsmtpMode(true);
    s.SetEsmtpSize(true);
    s.SetAuthMethod(saAuto);
    s.SetUserName("u");
    s.SetPassword("p");
    // The result is kept rather than asserted, because the expected value depends on the case.
    const bool sent = s.Send(WriteMessage(kMessage), "a@b", "c@d");
    server.Wait();
    const auto commands = server.Commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], "EHLO client.test");
    EXPECT_EQ(commands[1], "HELO client.test");
    if (secondRefusal) {
      EXPECT_FALSE(sent);
      // A 501 to HELO maps to seSyntaxError, and QUIT is the third command, so there is no third
      // greeting attempt.
      EXPECT_EQ(s.ErrorCode(), seSyntaxError);
      EXPECT_EQ(commands[2], "QUIT");
    } else {
      EXPECT_TRUE(sent) << s.ErrorText();
      // No SIZE and no authentication after the old greeting.
      EXPECT_EQ(commands[2], "MAIL FROM: <a@b>");
      // The settled method falls to saNone even though saAuto and credentials were set.
      EXPECT_EQ(s.AuthMethod(), saNone);
    }
  }
}

TEST_F(SmtpSenderTest, SizeIsGivenWhenAnnouncedAndWanted) {
  const std::string file = WriteMessage(kMessage);
  // The same file is sent twice. SIZE is added only when EsmtpSize is set.
  for (bool wanted : {false, true}) {
    ScriptedSmtpServer server;
    ASSERT_TRUE(server.Start());
    TASmtpSender s;
    Aim(s, server);
    s.SetEsmtpMode(true);
    s.SetEsmtpSize(wanted);
    ASSERT_TRUE(s.Send(file, "a@b", "c@d"));
    server.Wait();
    // SIZE is the file's byte count, kMessage's length with each CR LF counted as two bytes, not
    // the size after dot stuffing.
    EXPECT_EQ(server.Commands().at(1),
              wanted ? "MAIL FROM: <a@b> SIZE=" + std::to_string(kMessage.size())
                     : std::string("MAIL FROM: <a@b>"));
  }
}

TEST_F(SmtpSenderTest, AuthenticationMethodIsSettledOnWhatTheServerAnnounces) {
  struct Case {
    const char* name;
    std::string authLine;  // "" = no AUTH announced
    TASmtpClientAuthMethod wanted, settled;
    std::string firstAuthCommand;  // "" = none sent
    std::string server = "fake";   // the first line of the EHLO reply
  };
  // The table settles the choice. Auto prefers CRAM-MD5, then LOGIN, then PLAIN, and never picks
  // NTLM. A chosen method is used only if announced. Names match whole, so PLAIN-CLIENTTOKEN is
  // not PLAIN. "AUTH=" counts, but a server name starting with AUTH does not.
  const std::vector<Case> cases = {
      {"auto prefers CRAM-MD5", "AUTH LOGIN CRAM-MD5 PLAIN", saAuto, saCramMd5, "AUTH CRAM-MD5"},
      {"auto takes LOGIN before PLAIN", "AUTH PLAIN LOGIN", saAuto, saLogin, "AUTH LOGIN"},
      {"auto takes PLAIN", "AUTH PLAIN", saAuto, saPlain, "AUTH PLAIN"},
      {"auto passes over NTLM", "AUTH NTLM LOGIN", saAuto, saLogin, "AUTH LOGIN"},
      {"auto with NTLM alone goes without", "AUTH NTLM", saAuto, saNone, ""},
      {"old form AUTH=", "AUTH=LOGIN", saAuto, saLogin, "AUTH LOGIN"},
      {"chosen and announced", "AUTH LOGIN PLAIN", saPlain, saPlain, "AUTH PLAIN"},
      {"chosen, not announced", "AUTH LOGIN", saPlain, saNone, ""},
      {"nothing announced", "", saAuto, saNone, ""},
      {"a mechanism whose name holds another's", "AUTH PLAIN-CLIENTTOKEN XOAUTH2", saPlain, saNone,
       ""},
      {"a server whose name begins with AUTH", "AUTH LOGIN", saAuto, saLogin, "AUTH LOGIN",
       "authsmtp.fake.test greets you"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server;
    // Whatever follows the greeting is refused: the method is settled by then.
    server.Respond = [&](const std::string& line) {
      // Builds a multi-line reply from the server-name line, the AUTH line when the case has one,
      // and a final "250 HELP" line.
      if (line.rfind("EHLO", 0) == 0)
        return "250-" + c.server + "\r\n" +
               (c.authLine.empty() ? "" : "250-" + c.authLine + "\r\n") + "250 HELP\r\n";
      return ScriptedSmtpServer::StandardReply(line);
    };
    ASSERT_TRUE(server.Start());
    TASmtpSender s;
    Aim(s, server);
    s.SetEsmtpMode(true);
    s.SetAuthMethod(c.wanted);
    s.SetUserName("user");
    s.SetPassword("secret");
    // Supplies a digest so the CRAM-MD5 case gets as far as sending its AUTH command instead of
    // stopping at the callback.
    s.OnGetCramMd5Digest = [](TASmtpSender*, const std::string&, const std::string&,
                              std::string& d) { d = "0123"; };
    // The server refuses AUTH: only a dialogue without it goes through.
    EXPECT_EQ(s.Send(WriteMessage(kMessage), "a@b", "c@d"), c.firstAuthCommand.empty());
    server.Wait();
    EXPECT_EQ(s.AuthMethod(), c.settled);
    const auto commands = server.Commands();
    ASSERT_GE(commands.size(), 2u);
    if (c.firstAuthCommand.empty())
      EXPECT_EQ(commands[1], "MAIL FROM: <a@b>");
    else
      EXPECT_EQ(commands[1].substr(0, c.firstAuthCommand.size()), c.firstAuthCommand);
  }
}

TEST_F(SmtpSenderTest, ChosenNtlmHasNoProcedureAndEndsTheExchange) {
  ScriptedSmtpServer server;
  server.Respond = [](const std::string& line) {
    // NTLM is announced, and chosen explicitly below, but the sender has no exchange for it.
    if (line.rfind("EHLO", 0) == 0) return std::string("250-fake\r\n250 AUTH NTLM\r\n");
    return ScriptedSmtpServer::StandardReply(line);
  };
  ASSERT_TRUE(server.Start());
  TASmtpSender s;
  Aim(s, server);
  s.SetEsmtpMode(true);
  s.SetAuthMethod(saNtlm);
  EXPECT_FALSE(s.Send(WriteMessage(kMessage), "a@b", "c@d"));
  server.Wait();
  EXPECT_EQ(s.ErrorCode(), seAuthFailed);
  // Nothing comes between EHLO and QUIT: no AUTH attempt and no MAIL.
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"EHLO client.test", "QUIT"}));
}

TEST_F(SmtpSenderTest, ServerThatOffersTlsAndThenRefusesItGetsNoPassword) {
  // Also a plain-text reply slipped in after the STARTTLS answer is never read as the
  // server's word: the refusal ends the exchange.
  ScriptedSmtpServer server;
  server.Respond = [](const std::string& line) -> std::string {
    if (line.rfind("EHLO", 0) == 0)
      return "250-fake.test\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n";
    if (line == "STARTTLS") return "454 4.7.0 TLS not available\r\n";
    return ScriptedSmtpServer::StandardReply(line);
  };
  ASSERT_TRUE(server.Start());
  TASmtpSender s;
  Aim(s, server);
  s.SetEsmtpMode(true);
  s.SetAuthMethod(saAuto);
  s.SetUserName("user");
  s.SetPassword("secret");
  EXPECT_FALSE(s.Send(WriteMessage(kMessage), "a@b", "c@d"));
  server.Wait();
  // Only QUIT follows the 454, so neither AUTH nor the password ever goes over the plain
  // connection.
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"EHLO client.test", "STARTTLS", "QUIT"}));
  EXPECT_EQ(s.SmtpErrorCode(), 454);
  EXPECT_EQ(s.ErrorText(), "4.7.0 TLS not available");
  // Secure stays false, since TLS never began.
  EXPECT_FALSE(s.Secure());
}

TEST_F(SmtpSenderTest, ExtensionReplyInPiecesLeadsToLoginWithHiddenCredentials) {
  ScriptedSmtpServer server;
  // Counts the two answer steps of the LOGIN exchange that follow the first challenge.
  int step = 0;
  server.Respond = [&](const std::string& line) {
    if (line.rfind("EHLO", 0) == 0)
      return std::string("250-fake.test\r\n250-SIZE 1000\r") + ScriptedSmtpServer::kPause +
             "\n250 AUTH LO" + ScriptedSmtpServer::kPause + "GIN PLAIN\r\n";
    // The 334 text is sent as it stands; the sender answers by position, user name first.
    if (line == "AUTH LOGIN") return std::string("334 VXNlcm5hbWU6\r\n");
    // The user name and password lines are both bare Base64, so the number of commands seen tells
    // them apart: the third command is the user name and the fourth the password.
    if (step == 0 && server.Commands().size() == 3) {
      ++step;
      return std::string("334 UGFzc3dvcmQ6\r\n");
    }
    if (step == 1 && server.Commands().size() == 4) {
      ++step;
      return std::string("235 2.7.0 Authentication successful\r\n");
    }
    return ScriptedSmtpServer::StandardReply(line);
  };
  ASSERT_TRUE(server.Start());
  TASmtpSender s;
  Trace t;
  t.Attach(s);
  Aim(s, server);
  s.SetEsmtpMode(true);
  s.SetAuthMethod(saAuto);
  s.SetUserName("mailer");
  s.SetPassword("pa55w0rd");
  ASSERT_TRUE(s.Send(WriteMessage(kMessage), "a@b", "c@d")) << s.ErrorText();
  server.Wait();
  EXPECT_EQ(s.AuthMethod(), saLogin);
  const auto commands = server.Commands();
  ASSERT_GE(commands.size(), 5u);
  EXPECT_EQ(commands[1], "AUTH LOGIN");
  // Each credential goes on a line of its own, Base64 encoded without line breaks.
  EXPECT_EQ(commands[2], Base64("mailer"));
  EXPECT_EQ(commands[3], Base64("pa55w0rd"));
  EXPECT_EQ(commands[4], "MAIL FROM: <a@b>");
  // The trace shows the dialogue, never the credentials.
  const std::string all = t.All();
  EXPECT_EQ(all.find(Base64("pa55w0rd")), std::string::npos) << all;
  EXPECT_EQ(all.find(Base64("mailer")), std::string::npos) << all;
  EXPECT_NE(all.find("--> AUTH LOGIN\n"), std::string::npos);
  // Credential lines are traced as four asterisks in place of their text.
  EXPECT_NE(all.find("--> ****\n"), std::string::npos);
}

TEST_F(SmtpSenderTest, PlainPayloadIsOneLongLine) {
  // user + NUL + user + NUL + password = 60 bytes: 80 Base64 characters on one line.
  const std::string user(20, 'u'), password(18, 'p');
  ScriptedSmtpServer server;
  server.Respond = [](const std::string& line) {
    if (line.rfind("EHLO", 0) == 0) return std::string("250-fake\r\n250 AUTH PLAIN\r\n");
    if (line.rfind("AUTH PLAIN", 0) == 0) return std::string("235 2.7.0 Ok\r\n");
    return ScriptedSmtpServer::StandardReply(line);
  };
  ASSERT_TRUE(server.Start());
  TASmtpSender s;
  Trace t;
  t.Attach(s);
  Aim(s, server);
  s.SetEsmtpMode(true);
  s.SetAuthMethod(saAuto);
  s.SetUserName(user);
  s.SetPassword(password);
  ASSERT_TRUE(s.Send(WriteMessage(kMessage), "a@b", "c@d"));
  server.Wait();
  const std::string line = server.Commands().at(1);
  // Both identities are the user name, each followed by a NUL: 20 + 1 + 20 + 1 + 18 = 60 bytes.
  const std::string payload = user + '\0' + user + '\0' + password;
  ASSERT_EQ(payload.size(), 60u);
  EXPECT_EQ(line, "AUTH PLAIN " + Base64(payload));
  // "AUTH PLAIN " is 11 characters, and 60 bytes encode to 60 / 3 * 4 = 80, so the line is 91
  // characters with no break inside.
  EXPECT_EQ(line.size(), 11u + 80u);
  // Only the credentials are masked; the verb and the mechanism stay visible in the trace.
  EXPECT_NE(t.All().find("--> AUTH PLAIN ****\n"), std::string::npos);
  EXPECT_EQ(t.All().find(Base64(payload)), std::string::npos);
}

TEST_F(SmtpSenderTest, CramMd5AnswersTheDecodedChallenge) {
  // The challenge the server sends, Base64 encoded, in its 334 reply.
  const std::string challenge = "<1896.697170952@postoffice.reston.mci.net>";
  std::string seenChallenge, seenPassword;
  ScriptedSmtpServer server;
  server.Respond = [&](const std::string& line) {
    if (line.rfind("EHLO", 0) == 0) return std::string("250-fake\r\n250 AUTH CRAM-MD5\r\n");
    if (line == "AUTH CRAM-MD5") return "334 " + Base64(challenge) + "\r\n";
    // The third command is the client's answer to the challenge, which the server accepts.
    if (server.Commands().size() == 3) return std::string("235 Ok\r\n");
    return ScriptedSmtpServer::StandardReply(line);
  };
  ASSERT_TRUE(server.Start());
  TASmtpSender s;
  Aim(s, server);
  s.SetEsmtpMode(true);
  s.SetAuthMethod(saAuto);
  s.SetUserName("tim");
  s.SetPassword("tanstaaftanstaaf");
  // The callback receives the decoded challenge and the password, and fills d with the hex digest
  // that the sender puts into its answer.
  s.OnGetCramMd5Digest = [&](TASmtpSender*, const std::string& c, const std::string& p,
                             std::string& d) {
    seenChallenge = c;
    seenPassword = p;
    d = "b913a602c7eda7a495b4e6e7334d3890";
  };
  ASSERT_TRUE(s.Send(WriteMessage(kMessage), "a@b", "c@d"));
  server.Wait();
  EXPECT_EQ(seenChallenge, challenge);
  EXPECT_EQ(seenPassword, "tanstaaftanstaaf");
  // RFC 2195's example answer.
  EXPECT_EQ(server.Commands().at(2), "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

TEST_F(SmtpSenderTest, ReplyCodeWithoutTextIsAReply) {
  // RFC 5321 allows a reply line of the code alone.
  ScriptedSmtpServer server;
  // A greeting of the code alone, with no space and no text.
  server.Greeting = "220\r\n";
  server.Respond = [](const std::string& line) {
    if (line.rfind("DATA", 0) == 0) return std::string("354\r\n");
    if (line.rfind("QUIT", 0) == 0) return std::string("221\r\n");
    return std::string("250\r\n");
  };
  // The reply to the end of data is a bare code as well, so no reply in the session has text.
  server.DataReply = "250\r\n";
  ASSERT_TRUE(server.Start());
  TASmtpSender s;
  Aim(s, server);
  EXPECT_TRUE(s.Send(WriteMessage(kMessage), "a@b", "c@d")) << s.ErrorText();
}

TEST_F(SmtpSenderTest, ServerThatClosesEndsTheExchangeWithoutFinalAnswer) {
  ScriptedSmtpServer server;
  // A continuation line with no final line, then the server closes, so no complete reply is ever
  // read.
  server.Greeting = "220-first line of a greeting that never ends\r\n";
  server.CloseAfterGreeting = true;
  ASSERT_TRUE(server.Start());
  TASmtpSender s;
  Trace t;
  t.Attach(s);
  Aim(s, server);
  EXPECT_FALSE(s.Send(WriteMessage(kMessage), "a@b", "c@d"));
  EXPECT_EQ(s.ErrorCode(), seGeneralError);
  EXPECT_EQ(s.ErrorText(), "the server closed the connection");
  // -1 marks that no reply code was read, unlike the 0 left after a success.
  EXPECT_EQ(s.SmtpErrorCode(), -1);
  EXPECT_EQ(t.disconnects, 1);
}

TEST_F(SmtpSenderTest, SilenceAfterRecipientEndsTheExchangeAfterTenSeconds) {
  ScriptedSmtpServer server;
  server.Respond = [](const std::string& line) {
    // An empty reply means nothing is written, so the sender waits on an open, silent socket.
    if (line.rfind("RCPT", 0) == 0) return std::string();  // never answers
    return ScriptedSmtpServer::StandardReply(line);
  };
  ASSERT_TRUE(server.Start());
  TASmtpSender s;
  Aim(s, server);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.Send(WriteMessage(kMessage), "a@b", "c@d"));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(s.ErrorCode(), seGeneralError);
  EXPECT_EQ(s.ErrorText(), "the server did not answer within 10 s");
  EXPECT_EQ(s.SmtpErrorCode(), -1);
  // The wait falls between ReplyTimeoutMs less 100 ms and 3 s beyond it, so it is the reply
  // time-out and nothing longer.
  EXPECT_GE(waited, std::chrono::milliseconds(TASmtpSender::ReplyTimeoutMs - 100));
  EXPECT_LT(waited, std::chrono::milliseconds(TASmtpSender::ReplyTimeoutMs + 3000));
}

TEST_F(SmtpSenderTest, ATricklingGreetingEndsAfterAMinuteAndSaysSo) {
  // One byte every two seconds, never a whole reply: the socket never falls silent, yet the
  // reply gets a minute and no more, and the text says what happened.
  ScriptedSmtpServer server;
  server.Greeting.clear();
  // Each line is 20 bytes, so the 400 bytes would take 800 s at one byte per two seconds. All of
  // them are continuation lines, so only the total limit kReplyTotalMs can end the wait.
  for (int i = 0; i < 20; ++i) server.Greeting += "220-still greeting\r\n";
  server.TrickleMs = 2000;
  ASSERT_TRUE(server.Start());
  TASmtpSender s;
  Aim(s, server);
  const auto start = std::chrono::steady_clock::now();
  // SendMessage takes the message from memory and a list of recipients instead of a file path.
  EXPECT_FALSE(s.SendMessage(kMessage, "a@b", {"c@d"}));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(smtp::kReplyTotalMs - 100));
  EXPECT_LT(took, std::chrono::milliseconds(smtp::kReplyTotalMs + 10000));
  EXPECT_EQ(s.ErrorText(), "the server did not answer within 60 s");
  EXPECT_EQ(s.SmtpErrorCode(), -1);
}

TEST_F(SmtpSenderTest, AServerThatTakesTheMessageSlowlyGetsItsTimeAndNoMore) {
  // 128 KB taken 512 bytes a second: each send goes on within its own time-out, so only a
  // time for the whole message ends the wait (here 60 s and 8 s for the size) instead of
  // after four minutes. In a network of the test's own, whose sockets buffer 4 KB, so that
  // the kernel cannot take the message in the sender's place.
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no private network here";
  // Inside the private network, the buffer settings below apply to this test alone.
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  // Fixes the minimum, default and maximum of both send and receive buffers at 4096 bytes.
  for (const char* buffers : {"/proc/sys/net/ipv4/tcp_wmem", "/proc/sys/net/ipv4/tcp_rmem"})
    std::ofstream(buffers) << "4096 4096 4096\n";
  ScriptedSmtpServer server;
  // The server keeps a 4 KB receive buffer, reads 512 bytes then pauses a second, and has a long
  // idle limit so that it does not end the session first.
  server.ReceiveBuffer = 4096;
  server.DataPiece = 512;
  server.DataPauseMs = 1000;
  server.IdleSeconds = 900;
  ASSERT_TRUE(server.Start());
  TASmtpSender s;
  Aim(s, server);
  // The 131072 bytes of filler alone would take 256 s at 512 bytes a second, so only the
  // whole-message limit can end the wait by 68 s.
  const std::string message = kMessage + std::string(128 * 1024, 'x') + "\r\n";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.SendMessage(message, "a@b", {"c@d"}));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(68) - std::chrono::milliseconds(100));
  EXPECT_LT(took, std::chrono::seconds(68 + 10));
  EXPECT_EQ(s.ErrorText(), "the server did not take the message within 68 s");
}

TEST_F(SmtpSenderTest, NoAnswerAfterTheMessageSaysItMayHaveArrived) {
  // Whatever ends the wait once the whole message went out, the text says it may be there.
  struct Case {
    const char* name;
    bool close;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"closed", true,
       "the connection closed after the message was sent; it may have been delivered"},
      {"silent", false, "the server did not answer within 10 s; it may have been delivered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server;
    // true makes the server close after the data; false keeps it open and silent.
    server.CloseAfterData = c.close;
    server.DataReply.clear();  // silence
    ASSERT_TRUE(server.Start());
    TASmtpSender s;
    Aim(s, server);
    EXPECT_FALSE(s.SendMessage(kMessage, "a@b", {"c@d"}));
    EXPECT_EQ(s.ErrorText(), c.text);
    EXPECT_EQ(s.SmtpErrorCode(), -1);
    // The message reached the server in both cases, which is why the error text hedges.
    EXPECT_NE(server.Data().find("Subject"), std::string::npos);
  }
}

TEST_F(SmtpSenderTest, A421ToTheGreetingIsSaidAndNotAnsweredWithHelo) {
  ScriptedSmtpServer server;
  server.Respond = [](const std::string& line) {
    // A 421 answers EHLO here, rather than a 5xx refusal of it.
    if (line.rfind("EHLO", 0) == 0) return std::string("421 4.3.2 Shutting down\r\n");
    return ScriptedSmtpServer::StandardReply(line);
  };
  ASSERT_TRUE(server.Start());
  TASmtpSender s;
  Aim(s, server);
  s.SetEsmtpMode(true);
  EXPECT_FALSE(s.SendMessage(kMessage, "a@b", {"c@d"}));
  server.Wait();
  EXPECT_EQ(s.ErrorCode(), seNotAccepted);
  EXPECT_EQ(s.SmtpErrorCode(), 421);
  EXPECT_EQ(s.ErrorText(), "4.3.2 Shutting down");
  // Unlike the 500 case, a 421 gets no HELO retry; the sender goes straight to QUIT.
  EXPECT_EQ(server.Count("HELO client.test"), 0);
  EXPECT_EQ(server.Commands().back(), "QUIT");
}

TEST_F(SmtpSenderTest, EveryReplyMustAnswerItsCommand) {
  // A reply's code is its last line's; a reply nobody asked for, at once or a moment later,
  // puts the dialogue out of step and nothing after it counts as success.
  struct Case {
    const char* name;
    std::string verb, reply, dataReply;
    std::string text;
  };
  const std::string pause(1, ScriptedSmtpServer::kPause);
  // In the first case a multi-line reply takes its last line's code, so "250-" then "554" is a
  // refusal with text "5.7.1 rejected". Each other case hands the sender a reply it did not ask
  // for and expects kOutOfStep.
  const std::vector<Case> cases = {
      {"250- then 554 after the data", "", "", "250-ok\r\n554 5.7.1 rejected\r\n",
       "5.7.1 rejected"},
      {"an extra reply in the same piece", "EHLO", "250 fake.test\r\n250 and more\r\n", "",
       smtp::kOutOfStep},
      {"an extra reply a moment later", "EHLO", "250 fake.test\r\n" + pause + "250 late\r\n", "",
       smtp::kOutOfStep},
      {"a positive reply of another command", "RCPT", "354 go ahead\r\n", "", smtp::kOutOfStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server;
    server.Respond = [&](const std::string& line) {
      if (!c.verb.empty() && line.rfind(c.verb, 0) == 0) return c.reply;
      return ScriptedSmtpServer::StandardReply(line);
    };
    // Only the first case changes the reply to the end of data; the rest keep the default.
    if (!c.dataReply.empty()) server.DataReply = c.dataReply;
    ASSERT_TRUE(server.Start());
    TASmtpSender s;
    Trace t;
    t.Attach(s);
    Aim(s, server);
    s.SetEsmtpMode(true);
    EXPECT_FALSE(s.SendMessage(kMessage, "a@b", {"c@d"})) << t.All();
    server.Wait();
    // No case fires the success event, even those that reached the data step.
    EXPECT_EQ(t.successes, 0);
    EXPECT_EQ(s.ErrorText(), c.text) << t.All();
  }
}

TEST_F(SmtpSenderTest, AReplyOverTheLimitIsNoneHoweverItIsCut) {
  // An EHLO reply a little longer than the limit. Whether its last piece, the one that ends
  // it, arrives before the limit is passed or after must not matter: a reply longer than
  // the limit is none, as the client component has it.
  std::string reply = "250-fake.test\r\n";
  // Adds 65-byte filler lines ("250-X-FILLER ", 50 bytes, CR LF) until the reply is at least 500
  // bytes over kMaxReplySize. The final "250 SIZE 1000" line then closes it.
  while (reply.size() < smtp::kMaxReplySize + 500)
    reply += "250-X-FILLER " + std::string(50, 'f') + "\r\n";
  reply += "250 SIZE 1000\r\n";
  struct Case {
    const char* name;
    size_t pauseAt;  // where the server stops for a moment
  };
  const std::vector<Case> cases = {
      {"its end comes after a pause short of the limit", smtp::kMaxReplySize - 500},
      {"the limit is passed before its end", smtp::kMaxReplySize + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server;
    const std::string cut =
        reply.substr(0, c.pauseAt) + ScriptedSmtpServer::kPause + reply.substr(c.pauseAt);
    server.Respond = [&](const std::string& line) {
      return line.rfind("EHLO", 0) == 0 ? cut : ScriptedSmtpServer::StandardReply(line);
    };
    ASSERT_TRUE(server.Start());
    TASmtpSender s;
    Aim(s, server);
    s.SetEsmtpMode(true);
    EXPECT_FALSE(s.SendMessage(kMessage, "a@b", {"c@d"}));
    server.Wait();
    EXPECT_EQ(s.ErrorText(), "the server's reply was too long");
  }
}

TEST_F(SmtpSenderTest, EveryAcceptedRecipientGetsTheMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> to;
    // RCPT TO line -> reply; "too many" the reply when tooMany are taken
    std::map<std::string, std::string> refusals;
    int tooMany;  // recipients a transaction takes before 452 (0: any number)
    bool sent;
    std::vector<std::string> envelope;  // MAIL, RCPT and DATA as the server saw them
    std::vector<std::string> refused;
  };
  const std::string rcptA = "RCPT TO: <a@x.test>", rcptB = "RCPT TO: <b@x.test>",
                    rcptC = "RCPT TO: <c@x.test>", mail = "MAIL FROM: <f@x.test>";
  const std::vector<Case> cases = {
      {"the first of two refused",
       {"a@x.test", "b@x.test"},
       {{rcptA, "550 5.1.1 No such user\r\n"}},
       0,
       true,
       {mail, rcptA, rcptB, "DATA"},
       {"a@x.test 550 5.1.1 No such user"}},
      {"452: the rest in a following transaction",
       {"a@x.test", "b@x.test", "c@x.test"},
       {},
       2,
       true,
       {mail, rcptA, rcptB, rcptC, "DATA", mail, rcptC, "DATA"},
       {}},
      {"552 for too many recipients is a 452",
       {"a@x.test", "b@x.test", "c@x.test"},
       {{"too many", "552 5.5.3 Too many recipients\r\n"}},
       2,
       true,
       {mail, rcptA, rcptB, rcptC, "DATA", mail, rcptC, "DATA"},
       {}},
      {"a repeated address goes once",
       {"a@x.test", "b@x.test", "a@X.TEST"},
       {},
       0,
       true,
       {mail, rcptA, rcptB, "DATA"},
       {}},
      {"all refused",
       {"a@x.test", "b@x.test"},
       {{rcptA, "550 5.1.1 No such user\r\n"}, {rcptB, "553 5.1.3 Bad address\r\n"}},
       0,
       false,
       {mail, rcptA, rcptB},
       {"a@x.test 550 5.1.1 No such user", "b@x.test 553 5.1.3 Bad address"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server;
    int taken = 0;
    server.Respond = [&](const std::string& line) {
      // Each MAIL starts a new transaction, so the count of accepted recipients starts again at
      // zero.
      if (line.rfind("MAIL", 0) == 0) taken = 0;
      if (line.rfind("RCPT", 0) == 0) {
        // A listed refusal comes before the limit check and does not count as taken.
        if (c.refusals.count(line)) return c.refusals.at(line);
        // Once tooMany recipients are taken, the next one gets the "too many" reply. With tooMany
        // 2, a and b are taken and c gets 452, so the sender opens a second transaction for c
        // alone.
        if (c.tooMany > 0 && taken == c.tooMany)
          return c.refusals.count("too many") ? c.refusals.at("too many")
                                              : std::string("452 4.5.3 Too many\r\n");
        ++taken;
      }
      return ScriptedSmtpServer::StandardReply(line);
    };
    ASSERT_TRUE(server.Start());
    TASmtpSender s;
    Trace t;
    t.Attach(s);
    Aim(s, server);
    // Send succeeds if at least one recipient took the message; the refused ones are listed on the
    // sender.
    EXPECT_EQ(s.SendMessage(kMessage, "f@x.test", c.to), c.sent) << t.All();
    server.Wait();
    std::vector<std::string> envelope, refused;
    // Keeps only the envelope commands, dropping the greeting and QUIT.
    for (const std::string& command : server.Commands())
      if (command.rfind("MAIL", 0) == 0 || command.rfind("RCPT", 0) == 0 || command == "DATA")
        envelope.push_back(command);
    EXPECT_EQ(envelope, c.envelope);
    // Formats each refused recipient as address, reply code and reply text, matching the case
    // lists literally.
    for (const auto& r : s.RefusedRecipients())
      refused.push_back(r.Address + " " + std::to_string(r.ReplyCode) + " " + r.ReplyText);
    EXPECT_EQ(refused, c.refused);
    // Only when every recipient is refused does the whole send fail, with seInvalidMailbox and one
    // error report.
    EXPECT_EQ(s.ErrorCode(), c.sent ? seSuccess : seInvalidMailbox);
    EXPECT_EQ(t.errors.size(), c.sent ? 0u : 1u);
    EXPECT_EQ(server.Commands().back(), "QUIT");
  }
}

TEST_F(SmtpSenderTest, OneAddressRuleWithTheNotification) {
  // The table NotificationTest.OneAddressRuleForEverySender runs too.
  for (const mailtest::AddressRuleCase& c : mailtest::AddressRuleCases()) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server;
    ASSERT_TRUE(server.Start());
    TASmtpSender s;
    Trace t;
    t.Attach(s);
    Aim(s, server);
    // An empty envelope in the shared table means the addresses are refused before any connection.
    EXPECT_EQ(s.SendMessage(kMessage, "f@x.test", c.to), !c.envelope.empty()) << t.All();
    if (c.envelope.empty()) {
      EXPECT_EQ(s.ErrorCode(), seInvalidMailbox);
      continue;  // nothing connected: the server still waits
    }
    server.Wait();
    std::vector<std::string> envelope;
    for (const std::string& command : server.Commands())
      if (command.rfind("RCPT TO: <", 0) == 0)
        envelope.push_back(command.substr(10, command.size() - 11));
    EXPECT_EQ(envelope, c.envelope);
  }
}

TEST_F(SmtpSenderTest, EnvelopeGivesEveryRecipientItsOwnCommand) {
  // A message in memory to two recipients, and addresses beyond ASCII: only to a server that
  // offers SMTPUTF8, and then with the parameter.
  struct Case {
    const char* name;
    bool offersUtf8;
    std::string from;
    std::vector<std::string> to;
    bool sent;
    std::vector<std::string> envelope;  // the MAIL and RCPT commands the server saw
  };
  // The domain of this address holds bytes beyond ASCII.
  const std::string utf8 =
      "zeit@b\xC3\xBC"
      "cher.example";
  const std::vector<Case> cases = {
      {"two recipients",
       false,
       "a@b.test",
       {"ops@x.test", "boss@x.test"},
       true,
       {"MAIL FROM: <a@b.test> SIZE=" + std::to_string(kMessage.size()), "RCPT TO: <ops@x.test>",
        "RCPT TO: <boss@x.test>"}},
      {"8-bit without SMTPUTF8", false, utf8, {"ops@x.test"}, false, {}},
      {"8-bit recipient without SMTPUTF8", false, "a@b.test", {utf8}, false, {}},
      {"8-bit with SMTPUTF8",
       true,
       utf8,
       {"ops@x.test"},
       true,
       {"MAIL FROM: <" + utf8 + "> SIZE=" + std::to_string(kMessage.size()) + " SMTPUTF8",
        "RCPT TO: <ops@x.test>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server;
    const bool offers = c.offersUtf8;
    // Captures the flag by value. The reply announces SIZE and 8BITMIME, and SMTPUTF8 only when
    // offers is set.
    server.Respond = [offers](const std::string& line) {
      if (line.rfind("EHLO", 0) == 0)
        return std::string("250-fake.test\r\n250-SIZE 10240000\r\n") +
               (offers ? "250-SMTPUTF8\r\n" : "") + "250 8BITMIME\r\n";
      return ScriptedSmtpServer::StandardReply(line);
    };
    ASSERT_TRUE(server.Start());
    TASmtpSender s;
    Aim(s, server);
    s.SetEsmtpMode(true);
    s.SetEsmtpSize(true);
    // With SMTPUTF8 offered, MAIL carries both SIZE and the SMTPUTF8 parameter, in that order.
    EXPECT_EQ(s.SendMessage(kMessage, c.from, c.to), c.sent) << s.ErrorText();
    server.Wait();
    std::vector<std::string> envelope;
    for (const std::string& command : server.Commands())
      if (command.rfind("MAIL", 0) == 0 || command.rfind("RCPT", 0) == 0)
        envelope.push_back(command);
    EXPECT_EQ(envelope, c.envelope);
    // An address refused for want of SMTPUTF8 leads to no MAIL or RCPT at all, yet the session
    // still ends with exactly one QUIT.
    if (!c.sent) {
      EXPECT_EQ(s.ErrorText(),
                "the server does not take addresses with characters beyond ASCII (no SMTPUTF8)");
      EXPECT_EQ(server.Count("QUIT"), 1);
    }
  }
}

TEST_F(SmtpSenderTest, RefusedPortIsAConnectionFailure) {
  // A bound socket that does not listen holds the port and refuses every connection.
  int port = 0;
  const int fd = mailtest::ListenOnLoopback(port, false);
  ASSERT_GE(fd, 0);
  TASmtpSender s;
  Trace t;
  t.Attach(s);
  s.SetHost("127.0.0.1");
  s.SetPort(port);
  // The sender fires OnConnecting once and, since no connection is made, never OnDisconnect.
  EXPECT_FALSE(s.Send(WriteMessage(kMessage), "a@b", "c@d"));
  // The socket is closed only after Send, so the port stays held during the attempt.
  close(fd);
  EXPECT_EQ(s.ErrorCode(), seConnectError);
  EXPECT_EQ(s.ErrorText(), "Connection Failed: Connection refused");
  EXPECT_EQ(t.connecting, 1);
  EXPECT_EQ(t.disconnects, 0);
}

TEST_F(SmtpSenderTest, SilentAddressesOfANameCostTwiceOneConnectTime) {
  // A server name of thirty addresses that never answer: the connection fails within twice
  // the time one connect may take (40 s), not thirty times it, each address announced.
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no private network here";
  const std::string message = WriteMessage(kMessage);
  // Runs the lambda in a private network whose local name server resolves the name to thirty
  // silent addresses; the lambda's return value is the outcome.
  const int code = mailtest::InPrivateNetwork(
      stage_.dir(), kvtest::SilentHosts("mail.kelvane.test", 30), "nameserver 127.0.0.1\n", [&] {
        // 80 means the silent route could not be set up.
        if (!kvtest::RouteIntoSilence()) return 80;
        TASmtpSender s;
        Trace t;
        t.Attach(s);
        s.SetHost("mail.kelvane.test");
        s.SetPort(25);
        const auto start = std::chrono::steady_clock::now();
        // A success, or any error other than a connection failure, returns 1.
        if (s.Send(message, "a@b", "c@d") || s.ErrorCode() != seConnectError) return 1;
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        std::fprintf(stderr, "%lld ms, %d connects begun\n", ms, t.connecting);
        // Below by what it waits for, above by one address more: no load fills that margin.
        const long long bound = 2LL * TASmtpSender::SocketTimeoutMs;
        // Exactly two connects begun: the sender gives up after the second address, not after all
        // thirty.
        if (t.connecting != 2) return 2;
        return ms >= bound - 5 && ms < bound + TASmtpSender::SocketTimeoutMs ? 0 : 3;
      });
  EXPECT_EQ(code, 0) << "1: not a connection failure, 2: not two addresses tried, 3: outside "
                        "the bound, 80: no silent route";
}

TEST_F(SmtpSenderTest, UnknownHostSaysSo) {
  TASmtpSender s;
  s.SetHost("no-such-host.invalid");  // RFC 6761: never resolves, asked of nobody
  EXPECT_FALSE(s.Send(WriteMessage(kMessage), "a@b", "c@d"));
  // An unresolvable name yields seHostNotFound, not a connection error.
  EXPECT_EQ(s.ErrorCode(), seHostNotFound);
  EXPECT_EQ(s.ErrorText(), "host not found");
}

// ---------------------------------------------------------------------------------------------
// Against aiosmtpd

class SmtpSenderPeerTest : public SmtpSenderTest {
 protected:
  // Aims like the scripted tests, but at the running peer's port.
  void Aim(TASmtpSender& s) {
    s.SetHost("127.0.0.1");
    s.SetPort(peer_->Port());
    s.SetHostName("client.test");
  }
  // The current aiosmtpd peer; START_PEER replaces it each time.
  std::unique_ptr<SmtpPeer> peer_;
  // Numbers each peer's folder, so peers started within one test, as in the mechanism loop, never
  // share a folder.
  int peers_ = 0;
};

// Starts aiosmtpd with the options of smtp_peer.py; skips the test where it is not installed.
#define START_PEER(...)                                                                      \
  do {                                                                                       \
    if (mailtest::PythonWithAiosmtpd().empty()) GTEST_SKIP() << "aiosmtpd is not installed"; \
    peer_ = std::make_unique<SmtpPeer>(stage_.dir() + "/peer" + std::to_string(++peers_));   \
    ASSERT_TRUE(peer_->Start({__VA_ARGS__})) << peer_->Log();                                \
  } while (0)

TEST_F(SmtpSenderPeerTest, MessageArrivesWhole) {
  // A peer with default options, which asks for no authentication.
  START_PEER();
  TASmtpSender s;
  Aim(s);
  ASSERT_TRUE(s.Send(WriteMessage(kMessage), "kelvane@example.test", "admin@example.test"))
      << s.ErrorText() << "\n"
      << peer_->Log();
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), 1u);
  const auto& m = mails[0];
  EXPECT_EQ(m.MailFrom, "kelvane@example.test");
  EXPECT_EQ(m.RcptTos, std::vector<std::string>{"admin@example.test"});
  // An empty Login means the peer saw no authentication.
  EXPECT_EQ(m.Login, "");
  EXPECT_EQ(m.Header("Subject"), "Test");
  EXPECT_EQ(m.Header("To"), "admin@example.test");
  // The server has undone the dot rule: the lines are exactly as in the file.
  EXPECT_EQ(m.Body, "First line\r\n.\r\n.starts with a dot\r\nlast line\r\n");
  // Python's email package found no defects in the message as received.
  EXPECT_TRUE(m.Defects.empty());
}

TEST_F(SmtpSenderPeerTest, EachMechanismAuthenticates) {
  for (const std::string mech : {"LOGIN", "PLAIN", "CRAM-MD5"}) {
    SCOPED_TRACE(mech);
    // Each pass starts a fresh peer that offers only one mechanism, so saAuto must settle on that
    // one.
    START_PEER("--user", "mailer", "--password", "s3cr3t pass", "--mechanisms", mech);
    TASmtpSender s;
    Aim(s);
    s.SetEsmtpMode(true);
    s.SetEsmtpSize(true);
    s.SetAuthMethod(saAuto);
    s.SetUserName("mailer");
    s.SetPassword("s3cr3t pass");
    s.OnGetCramMd5Digest = [](TASmtpSender*, const std::string& challenge,
                              const std::string& password, std::string& digest) {
      // The service's own answer is tested with it; here any correct HMAC-MD5 will do.
      std::string out;
      // Computes HMAC-MD5 with Python's hmac module, using the password as key and the challenge
      // as message, and returns the hex digest. A nonzero exit fails the test.
      ASSERT_EQ(kvtest::runCommand({mailtest::PythonWithAiosmtpd(), "-c",
                                    "import hmac,sys; print(hmac.new(sys.argv[1].encode(), "
                                    "sys.argv[2].encode(), 'md5').hexdigest(), end='')",
                                    password, challenge},
                                   &out),
                0);
      digest = out;
    };
    ASSERT_TRUE(s.Send(WriteMessage(kMessage), "a@example.test", "b@example.test"))
        << s.ErrorText() << "\n"
        << peer_->Log();
    const auto mails = peer_->Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Login, "mailer");
    // The settled method matches the one mechanism offered.
    EXPECT_EQ(s.AuthMethod(), mech == "LOGIN" ? saLogin : mech == "PLAIN" ? saPlain : saCramMd5);
    // The server announced SIZE: the sender gave it.
    EXPECT_EQ(mails[0].MailOptions,
              std::vector<std::string>{"SIZE=" + std::to_string(kMessage.size())});
  }
}

TEST_F(SmtpSenderPeerTest, WrongPasswordIsRefused) {
  START_PEER("--user", "mailer", "--password", "right", "--mechanisms", "LOGIN");
  TASmtpSender s;
  Aim(s);
  s.SetEsmtpMode(true);
  s.SetAuthMethod(saAuto);
  s.SetUserName("mailer");
  s.SetPassword("wrong");
  Trace t;
  t.Attach(s);
  EXPECT_FALSE(s.Send(WriteMessage(kMessage), "a@example.test", "b@example.test")) << t.All();
  // The peer refuses the wrong password with 535, which becomes the sender's SmtpErrorCode.
  EXPECT_EQ(s.SmtpErrorCode(), 535) << t.All();
  EXPECT_EQ(s.ErrorText(), "5.7.8 Authentication credentials invalid");
  EXPECT_TRUE(peer_->Messages().empty());
}

TEST_F(SmtpSenderPeerTest, WithoutAuthenticationTheServerThatDemandsItRefuses) {
  // The peer requires a login, but the sender sets no credentials and leaves EsmtpMode unset.
  START_PEER("--user", "mailer", "--password", "right");
  TASmtpSender s;
  Aim(s);
  EXPECT_FALSE(s.Send(WriteMessage(kMessage), "a@example.test", "b@example.test"));
  // Only the class of the refusal is checked, a permanent 5xx, not its exact code.
  EXPECT_GE(s.SmtpErrorCode(), 500);
  EXPECT_TRUE(peer_->Messages().empty());
}

TEST_F(SmtpSenderPeerTest, RejectedRecipient) {
  // The peer refuses this one address at RCPT.
  START_PEER("--reject-rcpt", "nobody@example.test");
  TASmtpSender s;
  Aim(s);
  EXPECT_FALSE(s.Send(WriteMessage(kMessage), "a@example.test", "nobody@example.test"));
  EXPECT_EQ(s.ErrorCode(), seInvalidMailbox);
  EXPECT_EQ(s.SmtpErrorCode(), 550);
  EXPECT_EQ(s.ErrorText(), "5.1.1 <nobody@example.test>: Recipient address rejected");
  // LastErrorCommand pairs the refused command with the peer's reply, each marked with its
  // direction and joined by CR LF.
  EXPECT_EQ(s.LastErrorCommand(),
            "--> RCPT TO: <nobody@example.test>\r\n<-- 550 5.1.1 <nobody@example.test>: "
            "Recipient address rejected");
  EXPECT_TRUE(peer_->Messages().empty());
}
