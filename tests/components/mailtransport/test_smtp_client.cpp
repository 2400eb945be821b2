// The SMTP client: messages of the message model sent to aiosmtpd on loopback (with
// LOGIN, PLAIN and CRAM-MD5, the SIZE parameter, dot lines and line ends as the server reads
// them back), and the dialogue's turns that only a scripted server gives on demand:
// refusals at each step, replies in pieces, HELO after a refused EHLO, a next message,
// VRFY and EXPN, silence and a dropped connection, replies that do not answer their command;
// and in a network of the test's own, a server off this machine that gets no password in the
// clear.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nettle/hmac.h>
#include <sched.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "components/mail/ABase64.h"
#include "components/mail/ARfc822Message.h"
#include "components/mailtransport/ASmtpClient.h"
#include "components/mailtransport/detail/SmtpProtocol.h"
#include "tests/components/mail/mail_fixtures.h"
#include "tests/components/mailtransport/client_trace.h"
#include "tests/components/mailtransport/mail_peers.h"
#include "tests/components/mailtransport/mail_tls.h"

using mailtest::ScriptedSmtpServer;
using mailtest::SmtpPeer;

namespace {

// What the SMTP client reports; errors as "Ex code error text" or "E error text", in firing
// order.
struct Trace : mailtest::ClientTrace {
  // Hands the base the marker "-->", the one sent lines carry in the trace and in
  // LastErrorCommand; the command list the tests read comes from the trace.
  Trace() : ClientTrace("-->") {}
  // Percentages in the order OnProgress fired them; a whole send is expected to start at 0 and end
  // at 100.
  std::vector<int> progress;
  // connects counts OnConnect events, so a test can prove that refused input never reached a
  // socket; successes counts OnSuccess events, and a session that sends two messages still counts
  // one.
  int connects = 0, successes = 0;
  // Each holds only the text of the latest OnVerify, OnExpand or OnEhlo event, not a history.
  std::string verified, expanded, ehlo;
  // LastErrorCommand as each OnErrorEx found it.
  std::vector<std::string> errorCommands;

  // Every handler makes its change through Add and captures this, so the Trace must outlive any
  // dialogue of the client it is attached to. The fixtures declare the client after its trace for
  // that reason.
  void Attach(TASmtpClient& c) {
    // Keeps direction and text as a pair in the base's debug list; All() and the command list are
    // read from these entries.
    c.OnDebug = [this](TASmtpClient*, const std::string& d, const std::string& t) {
      Add([&] { debug.emplace_back(d, t); });
    };
    c.OnError = [this](TASmtpClient*, TASmtpClientError e, const std::string& t) {
      Add([&] { errors.push_back("E " + std::to_string(e) + " " + t); });
    };
    // Reads LastErrorCommand inside the handler, so the record shows the exchange the client held
    // at that moment, before the QUIT or any later command could change it.
    c.OnErrorEx = [this](TASmtpClient* s, int code, TASmtpClientError e, const std::string& t) {
      Add([&] {
        errors.push_back("Ex " + std::to_string(code) + " " + std::to_string(e) + " " + t);
        errorCommands.push_back(s->LastErrorCommand());
      });
    };
    // disconnects belongs to the base; a connection that never opened must leave it at 0.
    c.OnConnect = [this](TASmtpClient*) { Add([&] { ++connects; }); };
    c.OnDisconnect = [this](TASmtpClient*) { Add([&] { ++disconnects; }); };
    c.OnSuccess = [this](TASmtpClient*) { Add([&] { ++successes; }); };
    c.OnProgress = [this](TASmtpClient*, int p) { Add([&] { progress.push_back(p); }); };
    c.OnVerify = [this](TASmtpClient*, const std::string& t) { Add([&] { verified = t; }); };
    c.OnExpand = [this](TASmtpClient*, const std::string& t) { Add([&] { expanded = t; }); };
    c.OnEhlo = [this](TASmtpClient*, const std::string& t) { Add([&] { ehlo = t; }); };
  }
  // Clears under the same lock that waits on the trace use, so a worker still firing events cannot
  // interleave with the clearing. The lines here do not touch verified, expanded or ehlo.
  void Reset() {
    std::lock_guard<std::mutex> g(lock);
    ResetCommon();
    progress.clear();
    errorCommands.clear();
    connects = successes = 0;
  }
};

// The fixture builds one message with a To and a Cc recipient, an 8-bit subject and a body with
// dot lines. It points the client at loopback with host name client.test, which every EHLO or HELO
// carries, and puts its temporary files in the stage directory, where TempFilesLeft looks for
// them.
class SmtpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    message_.Originator().SetFullAddress("Kelvane <kelvane@example.test>");
    message_.Recipients().Add()->SetFullAddress("Admin <admin@example.test>");
    TARfc822RecipAddress* cc = message_.Recipients().Add();
    cc->SetFullAddress("ops@example.test");
    cc->SetType(atCc);
    // "\xfc" is a single Latin-1 byte; SendsToAiosmtpdWithLogin expects it as =FC inside an
    // ISO-8859-1 encoded word.
    message_.SetSubject("Report f\xfcr heute");
    // "." and ".." are lines a server would read as the end of the data, or change, unless the
    // client doubles their leading dot; the peers read them back with the dots undone.
    message_.Body() = {"First line", ".", ".starts with a dot", "..", "last line"};
    // The client keeps only a pointer, so message_ has to live as long as any send.
    client_.SetMessage(&message_);
    client_.SetAddress("127.0.0.1");
    client_.SetTempDirectory(stage_.dir());
    client_.SetHostName("client.test");
    client_.Socket().SetTimeout(5000);
    trace_.Attach(client_);
  }
  // Looks only at the top level of the stage directory, where the client was told to stage its
  // files; the peers' subdirectories are not scanned.
  bool TempFilesLeft() const {
    for (const auto& e : std::filesystem::directory_iterator(stage_.dir()))
      if (e.path().extension() == ".tmp") return true;
    return false;
  }

  // Members are destroyed in reverse order, so client_ goes first, while the message it points to
  // and the trace its handlers capture still exist.
  kvtest::Stage stage_;
  TARfc822Message message_;
  Trace trace_;
  TASmtpClient client_;
};

TEST_F(SmtpClientTest, SendsToAiosmtpdWithLogin) {
  SmtpPeer peer(stage_.dir() + "/peer");
  // The peer accepts only this user and password and offers exactly these two mechanisms; if
  // aiosmtpd cannot start, the test is skipped instead of failing.
  if (!peer.Start({"--user", "mailer", "--password", "s3cret!", "--mechanisms", "LOGIN PLAIN"}))
    GTEST_SKIP() << "aiosmtpd cannot run here";
  client_.SetPort(peer.Port());
  client_.SetEsmtpMode(true);
  client_.SetEsmtpSize(true);
  // saAuto lets the client choose from the EHLO list; the check after the send shows that LOGIN
  // was chosen from "LOGIN PLAIN".
  client_.SetAuthMethod(saAuto);
  client_.SetUserName("mailer");
  client_.SetPassword("s3cret!");
  // A true return only means the dialogue began; the outcome is read from ErrorCode once WaitEnd
  // has seen it end.
  ASSERT_TRUE(client_.Send());
  ASSERT_TRUE(trace_.WaitEnd(client_)) << trace_.All();
  EXPECT_EQ(client_.ErrorCode(), seSuccess) << client_.ErrorText() << "\n" << trace_.All();
  EXPECT_EQ(client_.AuthMethod(), saLogin);
  EXPECT_EQ(trace_.successes, 1);
  EXPECT_FALSE(TempFilesLeft());

  const std::vector<std::string> commands = trace_.Commands();
  ASSERT_GE(commands.size(), 8u);
  EXPECT_EQ(commands[0], "EHLO client.test");
  EXPECT_EQ(commands[1], "AUTH LOGIN");
  // Both LOGIN answers appear masked in the trace, the user name as well as the password.
  EXPECT_EQ(commands[2], "****");
  EXPECT_EQ(commands[3], "****");
  // rfind(..., 0) == 0 tests for a prefix; the SIZE value is left open because it depends on how
  // the message is encoded.
  EXPECT_EQ(commands[4].rfind("MAIL FROM: <kelvane@example.test> SIZE=", 0), 0u);
  EXPECT_EQ(commands[5], "RCPT TO: <admin@example.test>");
  EXPECT_EQ(commands[6], "RCPT TO: <ops@example.test>");
  EXPECT_EQ(commands[7], "DATA");
  EXPECT_EQ(commands.back(), "QUIT");
  const std::string all = trace_.All();
  EXPECT_EQ(all.find("s3cret"), std::string::npos);
  // "s3cret!" is 7 octets and encodes to 12 characters. The first 8 characters encode "s3cret"
  // alone, so they are the same whatever padding follows, and they must not show anywhere in the
  // trace.
  EXPECT_EQ(all.find(EncodeBase64("s3cret!", 7).substr(0, 8)), std::string::npos);
  // The OnEhlo text puts each extension line in brackets, without its reply code.
  EXPECT_NE(trace_.ehlo.find("[AUTH LOGIN PLAIN]"), std::string::npos) << trace_.ehlo;
  EXPECT_EQ(trace_.progress.front(), 0);
  EXPECT_EQ(trace_.progress.back(), 100);

  const auto mails = peer.Messages();
  ASSERT_EQ(mails.size(), 1u);
  const auto& m = mails[0];
  EXPECT_EQ(m.Login, "mailer");
  EXPECT_EQ(m.MailFrom, "kelvane@example.test");
  EXPECT_EQ(m.RcptTos, (std::vector<std::string>{"admin@example.test", "ops@example.test"}));
  ASSERT_FALSE(m.MailOptions.empty());
  EXPECT_EQ(m.MailOptions[0].rfind("SIZE=", 0), 0u);
  EXPECT_EQ(m.Header("Subject"), "=?ISO-8859-1?Q?Report=20f=FCr=20heute?=");
  EXPECT_EQ(m.Header("To"), "Admin <admin@example.test>");
  EXPECT_EQ(m.Header("Cc"), "ops@example.test");
  // Every line arrives as it was, the dot lines included, and nothing is added after them.
  EXPECT_EQ(m.Body, "First line\r\n.\r\n.starts with a dot\r\n..\r\nlast line\r\n");
  // Defects comes from python's email parser reading the received message; an empty list means it
  // found nothing malformed.
  EXPECT_TRUE(m.Defects.empty());
}

TEST_F(SmtpClientTest, EightBitTextAndLongLinesArriveAsQuotedPrintable) {
  // A body written in code with UTF-8 text and a line of 1,200 octets: quoted-printable on
  // lines within 76 characters, read back whole by python's email package.
  SmtpPeer peer(stage_.dir() + "/peer");
  if (!peer.Start()) GTEST_SKIP() << "aiosmtpd cannot run here";
  const std::string umlauts =
      "Gr\xC3\xBC\xC3\x9F"
      "e aus K\xC3\xB6ln ";
  std::string longLine;
  while (longLine.size() < 1200) longLine += "0123456789 ";
  // The two trailing spaces in "end  " must survive quoted-printable, which has to protect
  // whitespace at a line's end; BodyText expects them back.
  message_.Body() = {umlauts, longLine, "end  "};
  client_.SetPort(peer.Port());
  client_.SetEsmtpMode(true);
  ASSERT_TRUE(client_.Send());
  ASSERT_TRUE(trace_.WaitEnd(client_)) << trace_.All();
  EXPECT_EQ(client_.ErrorCode(), seSuccess) << client_.ErrorText();
  const auto mails = peer.Messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].Header("Content-Transfer-Encoding"), "quoted-printable");
  // BodyText is the decoded body, so the text has to match exactly as written, with CRLF for every
  // line end.
  EXPECT_EQ(mails[0].BodyText, umlauts + "\r\n" + longLine + "\r\nend  \r\n");
  // Every CRLF-ended line of the raw message must stay within the 998-octet limit SMTP sets for a
  // line; anything after the last CRLF is not measured.
  for (size_t start = 0, end; (end = mails[0].Raw.find("\r\n", start)) != std::string::npos;
       start = end + 2)
    EXPECT_LE(end - start, 998u);
}

TEST_F(SmtpClientTest, StartTlsBeforeTheLoginAndTheCertificateChecked) {
  mailtest::TestCa ca(stage_.dir() + "/ca");
  if (!ca.Ok()) GTEST_SKIP() << "openssl cannot make certificates here";
  // Makes the test CA one the client accepts, so that only the name in the certificate decides the
  // second send.
  ca.Trust();
  std::string key, cert;
  ASSERT_TRUE(ca.Issue("mail.kelvane.test", &key, &cert));
  SmtpPeer peer(stage_.dir() + "/peer");
  if (!peer.Start({"--user", "mailer", "--password", "s3cret!", "--mechanisms", "LOGIN PLAIN",
                   "--tls-cert", cert, "--tls-key", key}))
    GTEST_SKIP() << "aiosmtpd cannot run here";
  client_.SetPort(peer.Port());
  client_.SetEsmtpMode(true);
  client_.SetAuthMethod(saAuto);
  client_.SetUserName("mailer");
  client_.SetPassword("s3cret!");
  // The name the certificate must carry; Address is where the client connects.
  client_.SetHost("mail.kelvane.test");
  ASSERT_TRUE(client_.Send());
  ASSERT_TRUE(trace_.WaitEnd(client_)) << trace_.All();
  EXPECT_EQ(client_.ErrorCode(), seSuccess) << client_.ErrorText() << "\n" << trace_.All();
  // Secure reports that the connection was upgraded by STARTTLS.
  EXPECT_TRUE(client_.Secure());
  const std::vector<std::string> commands = trace_.Commands();
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(commands[0], "EHLO client.test");
  EXPECT_EQ(commands[1], "STARTTLS");
  EXPECT_EQ(commands[2], "EHLO client.test");  // the extension list again, now over TLS
  EXPECT_EQ(commands[3], "AUTH LOGIN");
  const auto mails = peer.Messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].Tls);
  EXPECT_EQ(mails[0].Login, "mailer");

  // A server whose certificate names another host: the dialogue ends after STARTTLS.
  client_.SetHost("other.kelvane.test");
  trace_.Reset();
  ASSERT_TRUE(client_.Send());
  ASSERT_TRUE(trace_.WaitEnd(client_)) << trace_.All();
  EXPECT_EQ(client_.ErrorCode(), seConnectError);
  EXPECT_EQ(client_.ErrorText().rfind("certificate of 'other.kelvane.test' refused: ", 0), 0u)
      << client_.ErrorText();
  // Nothing follows STARTTLS, so neither the login nor the envelope went over a connection with
  // the wrong peer.
  EXPECT_EQ(trace_.Commands(), (std::vector<std::string>{"EHLO client.test", "STARTTLS"}));
  // Still one message: the refused session delivered nothing new to the peer.
  EXPECT_EQ(peer.Messages().size(), 1u);
  EXPECT_FALSE(TempFilesLeft());
}

TEST_F(SmtpClientTest, CramMd5AndPlainWithAiosmtpd) {
  // Each mechanism gets its own peer, client and trace, and the peer offers only that one
  // mechanism, so saAuto has a single choice.
  for (const char* mechanism : {"CRAM-MD5", "PLAIN"}) {
    SCOPED_TRACE(mechanism);
    SmtpPeer peer(stage_.dir() + "/peer-" + mechanism);
    if (!peer.Start({"--user", "u", "--password", "pw", "--mechanisms", mechanism}))
      GTEST_SKIP() << "aiosmtpd cannot run here";
    TASmtpClient client;
    Trace trace;
    trace.Attach(client);
    client.SetMessage(&message_);
    client.SetAddress("127.0.0.1");
    client.SetPort(peer.Port());
    client.SetTempDirectory(stage_.dir());
    client.SetEsmtpMode(true);
    client.SetAuthMethod(saAuto);
    client.SetUserName("u");
    client.SetPassword("pw");
    // The client asks this handler for the CRAM-MD5 answer; it returns the hex HMAC-MD5 of the
    // server's challenge, keyed with the password.
    client.OnGetCramMd5Digest = [](TASmtpClient*, const std::string& stamp,
                                   const std::string& password, std::string& digest) {
      digest = mailfix::HmacMd5Hex(password, stamp);
    };
    ASSERT_TRUE(client.Send());
    ASSERT_TRUE(trace.WaitEnd(client));
    EXPECT_EQ(client.ErrorCode(), seSuccess) << client.ErrorText() << trace.All();
    EXPECT_EQ(client.AuthMethod(), std::string(mechanism) == "PLAIN" ? saPlain : saCramMd5);
    ASSERT_EQ(peer.Messages().size(), 1u);
    EXPECT_EQ(peer.Messages()[0].Login, "u");
    // The PLAIN credential is built with embedded NULs, so its length, 6, is given explicitly: a C
    // string would end at the first NUL. Its base64 must not appear in the trace.
    EXPECT_EQ(trace.All().find("AUTH PLAIN " + EncodeBase64(std::string("u\0u\0pw", 6), 6)),
              std::string::npos);
  }
}

TEST_F(SmtpClientTest, EveryAcceptedRecipientGetsTheMessageFromAiosmtpd) {
  // A refused recipient does not stop the others, and recipients beyond what one
  // transaction takes follow in the next; only when nobody is accepted does the mail fail.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> to;
    // One inner list for each message the peer received, in order of arrival; an empty list means
    // no message at all.
    std::vector<std::vector<std::string>> delivered;  // the recipients of each message
    std::vector<std::string> refused;                 // address, code and text
  };
  const std::string rejected = "550 5.1.1 <ops@example.test>: Recipient address rejected";
  const std::vector<Case> cases = {
      {"one of two refused",
       {"--reject-rcpt", "ops@example.test"},
       {"ops@example.test", "admin@example.test"},
       {{"admin@example.test"}},
       {"ops@example.test " + rejected}},
      {"one recipient a transaction",
       {"--max-rcpt", "1"},
       {"a@example.test", "b@example.test", "c@example.test"},
       {{"a@example.test"}, {"b@example.test"}, {"c@example.test"}},
       {}},
      {"too many recipients said with 552, as older servers do",
       {"--max-rcpt", "2", "--too-many-reply", "552 5.5.3 Too many recipients"},
       {"a@example.test", "b@example.test", "c@example.test"},
       {{"a@example.test", "b@example.test"}, {"c@example.test"}},
       {}},
      {"the only recipient refused",
       {"--reject-rcpt", "ops@example.test"},
       {"ops@example.test"},
       {},
       {"ops@example.test " + rejected}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index, found by pointer arithmetic, gives each peer a directory of its own.
    SmtpPeer peer(stage_.dir() + "/peer-" + std::to_string(&c - cases.data()));
    if (!peer.Start(c.options)) GTEST_SKIP() << "aiosmtpd cannot run here";
    // The envelope list decides who gets RCPT TO; the header recipients from SetUp stay as they
    // are.
    message_.EnvelopeTo() = c.to;
    client_.SetPort(peer.Port());
    trace_.Reset();
    ASSERT_TRUE(client_.Send());
    ASSERT_TRUE(trace_.WaitEnd(client_)) << trace_.All();
    std::vector<std::vector<std::string>> delivered;
    for (const auto& m : peer.Messages()) delivered.push_back(m.RcptTos);
    EXPECT_EQ(delivered, c.delivered) << trace_.All();
    std::vector<std::string> refused;
    for (const auto& r : client_.RefusedRecipients())
      refused.push_back(r.Address + " " + std::to_string(r.ReplyCode) + " " + r.ReplyText);
    EXPECT_EQ(refused, c.refused);
    // One success when anyone received the message, even if others were refused.
    EXPECT_EQ(trace_.successes, c.delivered.empty() ? 0 : 1);
    EXPECT_EQ(trace_.Commands().back(), "QUIT");
    EXPECT_FALSE(TempFilesLeft());
    // Without refusals there may be no error event at all, not even one that is later overridden
    // by success.
    if (c.refused.empty()) {
      EXPECT_EQ(client_.ErrorCode(), seSuccess) << client_.ErrorText();
      EXPECT_TRUE(trace_.errors.empty()) << trace_.All();
      continue;
    }
    // The refusal is reported as it came, and the events already know which command it
    // answered.
    EXPECT_EQ(client_.ErrorCode(), seInvalidMailbox);
    EXPECT_EQ(client_.SmtpErrorCode(), 550);
    // ErrorText drops the reply code, which SmtpErrorCode holds instead.
    EXPECT_EQ(client_.ErrorText(), "5.1.1 <ops@example.test>: Recipient address rejected");
    const std::string exchange = "--> RCPT TO: <ops@example.test>\r\n<-- " + rejected;
    // LastErrorCommand joins the sent command and the reply that refused it, each with its
    // direction marker, separated by CRLF.
    EXPECT_EQ(client_.LastErrorCommand(), exchange);
    // Each refusal fires OnError first and then OnErrorEx, which also carries the SMTP code.
    ASSERT_EQ(trace_.errors.size(), 2u);
    EXPECT_EQ(trace_.errors[0].rfind("E 13 ", 0), 0u);
    EXPECT_EQ(trace_.errors[1].rfind("Ex 550 13 ", 0), 0u);
    EXPECT_EQ(trace_.errorCommands, std::vector<std::string>{exchange});
  }
}

TEST_F(SmtpClientTest, LoadedMessageFileWithBareLineEnds) {
  SmtpPeer peer(stage_.dir() + "/peer");
  if (!peer.Start()) GTEST_SKIP() << "aiosmtpd cannot run here";
  const std::string path = stage_.dir() + "/lf.eml";
  // LF-only line ends, a dot line, a line starting with two dots and no line end at all after the
  // last line.
  mailfix::WriteFile(path,
                     "From: a@example.test\nTo: b@example.test\nSubject: lf\n\nline\n.\n"
                     "..two\nno end");
  TARfc822Message loaded;
  ASSERT_TRUE(loaded.LoadFromFile(path));
  client_.SetMessage(&loaded);
  client_.SetPort(peer.Port());
  // Puts the message data into the debug events, which the last check reads.
  client_.SetDebugData(true);
  ASSERT_TRUE(client_.Send());
  ASSERT_TRUE(trace_.WaitEnd(client_));
  EXPECT_EQ(client_.ErrorCode(), seSuccess) << client_.ErrorText();
  ASSERT_EQ(peer.Messages().size(), 1u);
  // Every line arrives with CRLF, the last one included, and the dot lines come back unchanged.
  EXPECT_EQ(peer.Messages()[0].Body, "line\r\n.\r\n..two\r\nno end\r\n");
  EXPECT_NE(trace_.All().find("DATA \r\n.\r\n"), std::string::npos);
}

TEST_F(SmtpClientTest, RefusalsAndInputThatNeverGoesOut) {
  // Line breaks in what would go into a command are refused before any connection.
  int connections = 0;
  TARfc822Message bad;
  bad.Originator().SetShortAddress("a@example.test");
  // The CRLF would let the address smuggle a second RCPT command into the dialogue; the client has
  // to refuse the whole address.
  bad.EnvelopeTo().push_back("b@example.test>\r\nRCPT TO: <c@example.test");
  client_.SetMessage(&bad);
  // OnConnecting counts attempts, not completed connections, so it catches any attempt to open a
  // socket.
  client_.OnConnecting = [&](TASmtpClient*) { ++connections; };
  EXPECT_FALSE(client_.Send());
  EXPECT_EQ(client_.ErrorCode(), seInvalidMailbox);
  EXPECT_FALSE(client_.Verify("x\r\nQUIT"));
  // The host name goes into EHLO or HELO; with a line break in it, even a bare Quit is refused as
  // a syntax error.
  client_.SetHostName("evil\r\nMAIL FROM: <x>");
  EXPECT_FALSE(client_.Quit());
  EXPECT_EQ(client_.ErrorCode(), seSyntaxError);
  TARfc822Message none;
  none.Originator().SetShortAddress("a@example.test");
  client_.SetMessage(&none);
  // A message with no recipients at all fails with seNoRecipients, before anything else is
  // checked.
  EXPECT_FALSE(client_.Send());
  EXPECT_EQ(client_.ErrorCode(), seNoRecipients);
  client_.SetMessage(nullptr);
  EXPECT_FALSE(client_.Send());
  EXPECT_EQ(client_.ErrorCode(), seInvalidMessage);
  // None of the refusals above opened a connection.
  EXPECT_EQ(connections, 0);
  EXPECT_FALSE(TempFilesLeft());
}

TEST_F(SmtpClientTest, OneAddressRuleWithTheNotification) {
  // The table NotificationTest.OneAddressRuleForEverySender runs too.
  SmtpPeer peer(stage_.dir() + "/peer");
  if (!peer.Start()) GTEST_SKIP() << "aiosmtpd cannot run here";
  client_.SetPort(peer.Port());
  size_t mails = 0;
  // A table shared with the notification sender; an empty envelope marks a case the client must
  // refuse without connecting.
  for (const mailtest::AddressRuleCase& c : mailtest::AddressRuleCases()) {
    SCOPED_TRACE(c.name);
    message_.Recipients().Clear();
    for (const std::string& to : c.to) message_.Recipients().Add()->SetFullAddress(to);
    trace_.Reset();
    if (c.envelope.empty()) {
      EXPECT_FALSE(client_.Send());
      EXPECT_EQ(client_.ErrorCode(), seInvalidMailbox);
      EXPECT_EQ(trace_.connects, 0);
      continue;
    }
    ASSERT_TRUE(client_.Send());
    ASSERT_TRUE(trace_.WaitEnd(client_)) << trace_.All();
    EXPECT_EQ(client_.ErrorCode(), seSuccess) << trace_.All();
    const auto received = peer.Messages();
    // The peer keeps every message across the loop, so its count grows by one for each delivered
    // case only.
    ASSERT_EQ(received.size(), ++mails) << trace_.All();
    EXPECT_EQ(received.back().RcptTos, c.envelope);
  }
  EXPECT_FALSE(TempFilesLeft());
}

TEST_F(SmtpClientTest, ConnectFailure) {
  int port = 0;
  // The port is bound but not listening, so a connection to it is refused at once, without waiting
  // for a time-out.
  const int fd = mailtest::ListenOnLoopback(port, false);  // bound, not listening: refused
  ASSERT_GE(fd, 0);
  client_.SetPort(port);
  // Quit also has to connect first; its true return only means the attempt began.
  ASSERT_TRUE(client_.Quit());
  ASSERT_TRUE(trace_.WaitEnd(client_));
  close(fd);
  EXPECT_EQ(client_.ErrorCode(), seConnectError);
  // 0 marks a failure without any reply from a server, unlike the -1 of a reply that could not be
  // used.
  EXPECT_EQ(client_.SmtpErrorCode(), 0);
  EXPECT_FALSE(client_.Connected());
  ASSERT_EQ(trace_.errors.size(), 2u);
  // The second event is the extended one, with SMTP code 0 because no reply came.
  EXPECT_EQ(trace_.errors[1].rfind("Ex 0 4 ", 0), 0u);
  // The connection never opened, so no disconnect may be reported.
  EXPECT_EQ(trace_.disconnects, 0);
}

TEST_F(SmtpClientTest, EveryAddressOfTheServersNameIsTried) {
  // As the notification does (NotificationTest.EveryAddressOfTheServersNameIsTried): nothing
  // listens on 127.0.0.9, aiosmtpd is on 127.0.0.5, and either may come first.
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no private network here";
  if (mailtest::PythonWithAiosmtpd().empty()) GTEST_SKIP() << "aiosmtpd is not installed";
  // Two hosts files that give the same name both addresses, in opposite orders.
  const std::string orders[] = {"127.0.0.9 mail.kelvane.test\n127.0.0.5 mail.kelvane.test\n",
                                "127.0.0.5 mail.kelvane.test\n127.0.0.9 mail.kelvane.test\n"};
  for (const std::string& hosts : orders) {
    SCOPED_TRACE(hosts);
    const std::string dir = stage_.dir() + "/names-" + std::to_string(&hosts - orders);
    std::filesystem::create_directories(dir);
    const int code = mailtest::InPrivateNetwork(
        dir, "127.0.0.1 localhost\n" + hosts, "nameserver 127.0.0.1\n", [&] {
          SmtpPeer peer(dir + "/peer");
          if (!peer.Start({"--host", "127.0.0.5"})) return 80;
          // With no Address set, the client has to resolve Host and try each address it gets.
          client_.SetAddress("");
          client_.SetHost("mail.kelvane.test");
          client_.SetPort(peer.Port());
          if (!client_.Send() || !trace_.WaitEnd(client_)) return 1;
          if (client_.ErrorCode() != seSuccess || peer.Messages().size() != 1) {
            std::fprintf(stderr, "%s", trace_.All().c_str());
            return 2;
          }
          return 0;
        });
    EXPECT_EQ(code, 0) << "1: no end, 2: no mail, 80: no peer, 90 and up: no namespace";
  }
}

// ---------------------------------------------------------------------------------------
// The scripted server

class SmtpScripted : public SmtpClientTest {
 protected:
  // Passes the scripted server, the fixture's client and the call that starts the dialogue to the
  // trace; tests read results only after it returns true.
  bool Run(ScriptedSmtpServer& server, const std::function<bool()>& start) {
    return trace_.Run(server, client_, start);
  }
};

TEST_F(SmtpScripted, TricklingReplyIsBoundedLikeTheSenders) {
  // One byte every two seconds, never a whole reply: the socket never falls idle, yet the
  // reply gets a minute and no more, as the notification sender gives it.
  ScriptedSmtpServer server;
  server.Greeting.clear();
  // Twenty continuation lines and never a final "220 " line, so no reply ever completes.
  for (int i = 0; i < 20; ++i) server.Greeting += "220-still greeting\r\n";
  // At one byte every two seconds, the 400 greeting octets would take 800 s; only the client's
  // limit on the whole reply can end the wait.
  server.TrickleMs = 2000;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.Start());
  client_.SetPort(server.Port());
  ASSERT_TRUE(client_.Send());
  ASSERT_TRUE(trace_.WaitEnd(client_, 120)) << trace_.All();
  const auto took = std::chrono::steady_clock::now() - start;
  // The client gives up no earlier than kReplyTotalMs after the start and at most ten seconds
  // after that.
  EXPECT_GE(took, std::chrono::milliseconds(smtp::kReplyTotalMs));
  EXPECT_LT(took, std::chrono::milliseconds(smtp::kReplyTotalMs + 10000));
  EXPECT_EQ(client_.ErrorCode(), seGeneralError);
  // -1 marks a reply that never arrived complete.
  EXPECT_EQ(client_.SmtpErrorCode(), -1);
  // The greeting never ended, so not even EHLO was sent.
  EXPECT_TRUE(trace_.Commands().empty());
  EXPECT_FALSE(TempFilesLeft());
}

TEST_F(SmtpScripted, AServerThatTakesTheMessageSlowlyGetsItsTimeAndNoMore) {
  // 128 KB taken 512 bytes a second: the socket never falls idle, yet the message gets the
  // time of a reply and a second for each 16 KiB (68 s here), as the notification sender
  // gives it, instead of four minutes. In a network of the test's own whose sockets buffer
  // 4 KB, so that the kernel cannot take the message in the server's place.
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no private network here";
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  // These settings belong to the private network namespace, so 4 KB buffers cap what the kernel
  // holds on either side without touching the host.
  for (const char* buffers : {"/proc/sys/net/ipv4/tcp_wmem", "/proc/sys/net/ipv4/tcp_rmem"})
    std::ofstream(buffers) << "4096 4096 4096\n";
  const std::string line(78, 'x');
  message_.Body().clear();
  // 1,640 lines of 78 characters are 131,200 octets with CRLF. At 512 octets a second the server
  // would need about 256 s, far past the 68 s the client allows.
  for (int i = 0; i < 1640; ++i) message_.Body().push_back(line);
  // Each send goes on within the socket's time-out; only the message's time ends the wait.
  client_.Socket().SetTimeout(30000);
  ScriptedSmtpServer server;
  server.ReceiveBuffer = 4096;
  server.DataPiece = 512;
  server.DataPauseMs = 1000;
  // Keeps the server from ending the session itself, so the client's limit is the only thing that
  // can stop it.
  server.IdleSeconds = 900;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.Start());
  client_.SetPort(server.Port());
  ASSERT_TRUE(client_.Send());
  ASSERT_TRUE(trace_.WaitEnd(client_, 300)) << trace_.All().substr(0, 2000);
  const auto took = std::chrono::steady_clock::now() - start;
  // 100 ms of slack below the 68 s limit.
  EXPECT_GE(took, std::chrono::seconds(68) - std::chrono::milliseconds(100));
  EXPECT_LT(took, std::chrono::seconds(68 + 10));
  // The message was not taken, so no success may be reported.
  EXPECT_EQ(trace_.successes, 0);
  EXPECT_EQ(client_.ErrorCode(), seGeneralError);
  EXPECT_EQ(client_.ErrorText(), "the server did not take the message within 68 s");
  EXPECT_FALSE(TempFilesLeft());
}

TEST_F(SmtpScripted, AGreetingBeyondTheReplyLimitEndsTheSession) {
  // 10 MB of greeting lines, whole at last: far beyond the limit of a reply, so no reply.
  ScriptedSmtpServer server;
  const std::string line = "220-" + std::string(1020, 'g') + "\r\n";
  server.Greeting.clear();
  // Each line is 1,026 octets, so 10,485,760 / 1,026 rounds down to 10,219 lines, about 10.5 MB,
  // before the final line.
  for (size_t i = 0; i < (10u << 20) / line.size(); ++i) server.Greeting += line;
  server.Greeting += "220 ready\r\n";
  ASSERT_TRUE(Run(server, [&] { return client_.Send(); })) << trace_.All().substr(0, 500);
  EXPECT_EQ(client_.ErrorCode(), seGeneralError);
  EXPECT_EQ(client_.ErrorText(), "the server's reply was too long");
  // Any command sent at all counts as a failure: the session must end before EHLO.
  for (const std::string& c : trace_.Commands()) ADD_FAILURE() << c.substr(0, 200);
}

TEST_F(SmtpScripted, TraceShowsARepliesLastByteBeforeABareLineEnd) {
  ScriptedSmtpServer server;
  // A bare LF ends the greeting; the trace checked below must keep the "y" before it.
  server.Greeting = "220 ready\n";
  ASSERT_TRUE(Run(server, [&] { return client_.Send(); }));
  EXPECT_EQ(client_.ErrorCode(), seSuccess) << client_.ErrorText();
  EXPECT_EQ(trace_.All().rfind("<-- 220 ready\n", 0), 0u) << trace_.All();
}

TEST_F(SmtpScripted, HeloAfterRefusedEhloAndBoundedRefusals) {
  ScriptedSmtpServer server;
  // EHLO is refused with 500, and the client must fall back to HELO and still complete the send.
  server.Respond = [](const std::string& line) -> std::string {
    if (line.rfind("EHLO", 0) == 0) return "500 5.5.1 what?\r\n";
    return ScriptedSmtpServer::StandardReply(line);
  };
  client_.SetEsmtpMode(true);
  ASSERT_TRUE(Run(server, [&] { return client_.Send(); }));
  EXPECT_EQ(client_.ErrorCode(), seSuccess) << client_.ErrorText();
  EXPECT_EQ(server.Commands()[0], "EHLO client.test");
  EXPECT_EQ(server.Commands()[1], "HELO client.test");
  EXPECT_EQ(server.Count("DATA"), 1);

  ScriptedSmtpServer refusing;
  refusing.Respond = [](const std::string& line) -> std::string {
    // Both greetings are refused; the client's only remaining command is QUIT.
    if (line.rfind("EHLO", 0) == 0 || line.rfind("HELO", 0) == 0) return "502 no\r\n";
    return ScriptedSmtpServer::StandardReply(line);
  };
  TASmtpClient client;
  Trace trace;
  trace.Attach(client);
  client.SetAddress("127.0.0.1");
  client.SetEsmtpMode(true);
  ASSERT_TRUE(refusing.Start());
  client.SetPort(refusing.Port());
  ASSERT_TRUE(client.Quit());
  ASSERT_TRUE(trace.WaitEnd(client));
  // Waits for the server to finish, so its command list is complete before it is compared.
  refusing.Wait();
  EXPECT_EQ(refusing.Commands(), (std::vector<std::string>{"EHLO " + client.HostName(),
                                                           "HELO " + client.HostName(), "QUIT"}));
  EXPECT_EQ(client.ErrorCode(), seSyntaxError);
}

TEST_F(SmtpScripted, RepliesInPiecesAndMultiLineEhlo) {
  ScriptedSmtpServer server;
  const char p = ScriptedSmtpServer::kPause;
  // kPause splits the greeting into two writes, so the client has to join the pieces of a reply
  // before it can judge it.
  server.Greeting = std::string("220 fake") + p + ".test ESMTP\r\n";
  server.Respond = [](const std::string& line) -> std::string {
    if (line.rfind("EHLO", 0) == 0)
      return std::string("250-fake.test\r\n250-AUTH XOAUTH2 NTLM\r\n") + p + "250 SIZE 100000\r\n";
    return ScriptedSmtpServer::StandardReply(line);
  };
  client_.SetEsmtpMode(true);
  client_.SetEsmtpSize(true);
  client_.SetAuthMethod(saAuto);
  ASSERT_TRUE(Run(server, [&] { return client_.Send(); }));
  EXPECT_EQ(client_.ErrorCode(), seSuccess) << client_.ErrorText() << trace_.All();
  // NTLM has no exchange here, so the automatic choice finds nothing to use.
  EXPECT_EQ(client_.AuthMethod(), saNone);
  EXPECT_EQ(trace_.ehlo, "[fake.test]\r\n[AUTH XOAUTH2 NTLM]\r\n[SIZE 100000]");
  // The second command is MAIL, with no AUTH in between, and it carries SIZE because the server
  // offered it and EsmtpSize is on.
  EXPECT_EQ(server.Commands()[1].rfind("MAIL FROM: <kelvane@example.test> SIZE=", 0), 0u);
  // The data ends with the CRLF "." CRLF terminator.
  EXPECT_EQ(server.Data().substr(server.Data().size() - 5), "\r\n.\r\n");
}

TEST_F(SmtpScripted, EightBitDataGoesOnlyWhereTheServerTakesIt) {
  // A loaded message file with 8-bit text: BODY=8BITMIME where offered, a clear refusal
  // before the envelope where not.
  const std::string path = stage_.dir() + "/8bit.eml";
  // The file declares 8bit transfer encoding, so the client sends it as it stands and has to check
  // that the server accepts 8-bit data.
  mailfix::WriteFile(path,
                     "From: a@example.test\r\nTo: b@example.test\r\nContent-Type: text/plain; "
                     "charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nGr\xC3\xBC\xC3\x9F"
                     "e\r\n");
  TARfc822Message loaded;
  ASSERT_TRUE(loaded.LoadFromFile(path));
  client_.SetMessage(&loaded);
  client_.SetEsmtpMode(true);
  for (const bool offers : {true, false}) {
    SCOPED_TRACE(offers ? "8BITMIME offered" : "not offered");
    ScriptedSmtpServer server;
    server.Respond = [offers](const std::string& line) -> std::string {
      if (line.rfind("EHLO", 0) == 0)
        return offers ? "250-fake.test\r\n250 8BITMIME\r\n" : "250 fake.test\r\n";
      return ScriptedSmtpServer::StandardReply(line);
    };
    ASSERT_TRUE(Run(server, [&] { return client_.Send(); }));
    const std::vector<std::string> commands = server.Commands();
    ASSERT_GE(commands.size(), 2u);
    if (offers) {
      EXPECT_EQ(client_.ErrorCode(), seSuccess) << client_.ErrorText();
      // The 8-bit body is announced in MAIL with BODY=8BITMIME.
      EXPECT_EQ(commands[1], "MAIL FROM: <a@example.test> BODY=8BITMIME");
    } else {
      EXPECT_EQ(client_.ErrorCode(), seInvalidMessage);
      EXPECT_EQ(client_.ErrorText(),
                "the message holds 8-bit data and the server does not take it (no 8BITMIME)");
      // The refusal comes before MAIL, so QUIT is the second command.
      EXPECT_EQ(commands[1], "QUIT");
    }
  }
}

TEST_F(SmtpScripted, NextMessageVerifyAndExpand) {
  ScriptedSmtpServer server;
  server.Respond = [](const std::string& line) -> std::string {
    if (line == "RSET") return "250 ok\r\n";
    return ScriptedSmtpServer::StandardReply(line);
  };
  int asked = 0;
  // Asked after each message: true only the first time, so exactly two messages go out, with RSET
  // between them.
  client_.OnNextMessage = [&](TASmtpClient*, bool& next) { next = ++asked == 1; };
  ASSERT_TRUE(Run(server, [&] { return client_.Send(); }));
  EXPECT_EQ(server.Count("RSET"), 1);
  EXPECT_EQ(server.Count("DATA"), 2);
  EXPECT_EQ(server.Count("MAIL FROM: <kelvane@example.test>"), 2);
  // Two messages in one session still fire OnSuccess once.
  EXPECT_EQ(trace_.successes, 1);

  ScriptedSmtpServer expander;
  expander.Respond = [](const std::string& line) -> std::string {
    // EXPN's multi-line reply reaches OnExpand as the text of each line without its code, each
    // line ending in CRLF.
    if (line == "EXPN staff") return "250-Ann <ann@x.test>\r\n250 Bob <bob@x.test>\r\n";
    // 252 still counts as an answer; OnVerify receives its text without the code.
    if (line == "VRFY ann") return "252 2.0.0 Cannot VRFY user\r\n";
    return ScriptedSmtpServer::StandardReply(line);
  };
  TASmtpClient client;
  Trace trace;
  trace.Attach(client);
  client.SetAddress("127.0.0.1");
  ASSERT_TRUE(expander.Start());
  client.SetPort(expander.Port());
  ASSERT_TRUE(client.Expand("staff"));
  ASSERT_TRUE(trace.WaitEnd(client));
  expander.Wait();
  EXPECT_EQ(trace.expanded, "Ann <ann@x.test>\r\nBob <bob@x.test>\r\n");

  ScriptedSmtpServer verifier;
  // The verifier answers exactly as the expander does.
  verifier.Respond = expander.Respond;
  ASSERT_TRUE(verifier.Start());
  client.SetPort(verifier.Port());
  ASSERT_TRUE(client.Verify("ann"));
  // The same client now waits for its second disconnect, since the Expand session already ended
  // with the first one.
  std::unique_lock<std::mutex> g(trace.lock);
  const bool second =
      trace.changed.wait_for(g, std::chrono::seconds(20), [&] { return trace.disconnects == 2; });
  g.unlock();
  ASSERT_TRUE(second) << trace.All() << (trace.errors.empty() ? "" : trace.errors.back());
  verifier.Wait();
  EXPECT_EQ(trace.verified, "2.0.0 Cannot VRFY user");
}

TEST_F(SmtpScripted, LongUserNameOnOneLineAndRefusedAuth) {
  ScriptedSmtpServer server;
  server.Respond = [](const std::string& line) -> std::string {
    if (line.rfind("EHLO", 0) == 0) return "250-fake.test\r\n250 AUTH PLAIN\r\n";
    if (line.rfind("AUTH PLAIN ", 0) == 0)
      return "535 5.7.8 Authentication credentials invalid\r\n";
    return ScriptedSmtpServer::StandardReply(line);
  };
  client_.SetEsmtpMode(true);
  client_.SetAuthMethod(saPlain);
  // Even the shortest PLAIN credential, a NUL, 120 octets of user name, a NUL and "pw", is 123
  // octets and encodes to 164 characters. A line longer than 160 therefore means the credential
  // was not split.
  client_.SetUserName(std::string(120, 'u'));
  client_.SetPassword("pw");
  ASSERT_TRUE(Run(server, [&] { return client_.Send(); }));
  const std::vector<std::string> commands = server.Commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[1].rfind("AUTH PLAIN ", 0), 0u);
  EXPECT_GT(commands[1].size(), 160u);  // all of it on one line
  // A refused AUTH ends the session: QUIT follows at once, with no MAIL.
  EXPECT_EQ(commands[2], "QUIT");
  EXPECT_EQ(client_.SmtpErrorCode(), 535);
  // The refused exchange keeps the credential masked.
  EXPECT_EQ(client_.LastErrorCommand(),
            "--> AUTH PLAIN ****\r\n<-- 535 5.7.8 Authentication credentials invalid");
}

TEST_F(SmtpScripted, DroppedConnectionIsNoSuccess) {
  ScriptedSmtpServer server;
  // The connection closes right after the greeting, before the client can send anything.
  server.CloseAfterGreeting = true;
  ASSERT_TRUE(Run(server, [&] { return client_.Send(); }));
  EXPECT_EQ(client_.ErrorCode(), seSocketError);
  EXPECT_EQ(trace_.successes, 0);
  EXPECT_FALSE(TempFilesLeft());
}

TEST_F(SmtpScripted, RefusalsInTheEnvelopeStopOnlyTheirRecipients) {
  // The turns no real server gives on demand: a refusal without text, a 452 whose following
  // transaction is refused as a whole, and nobody accepted at all.
  struct Case {
    const char* name;
    // command line -> reply, in order of use; "too many" the reply when tooMany are taken
    std::map<std::string, std::string> replies;
    int tooMany;  // recipients a transaction takes before 452 (0: any number)
    bool delivered;
    std::vector<std::string> envelope;  // MAIL, RCPT and DATA as the server saw them
    std::vector<std::string> refused;
    std::string error;  // ErrorCode, SmtpErrorCode and ErrorText at the end
  };
  const std::string rcptA = "RCPT TO: <a@x.test>", rcptB = "RCPT TO: <b@x.test>",
                    rcptC = "RCPT TO: <c@x.test>", mail = "MAIL FROM: <kelvane@example.test>";
  const std::vector<Case> cases = {
      {"the first refused, without text",
       {{rcptA, "550\r\n"}},
       0,
       true,
       {mail, rcptA, rcptB, rcptC, "DATA"},
       {"a@x.test 550 Requested action not taken: mailbox unavailable"},
       "13 550 Requested action not taken: mailbox unavailable"},
      {"452: the rest in following transactions",
       {},
       2,
       true,
       {mail, rcptA, rcptB, rcptC, "DATA", mail, rcptC, "DATA"},
       {},
       "1 0 "},
      {"552 for too many recipients is a 452",
       {{"too many", "552 5.5.3 Too many recipients\r\n"}},
       2,
       true,
       {mail, rcptA, rcptB, rcptC, "DATA", mail, rcptC, "DATA"},
       {},
       "1 0 "},
      {"452, then the following transaction refused",
       {{"MAIL#2", "451 4.3.0 Try later\r\n"}},
       2,
       true,
       {mail, rcptA, rcptB, rcptC, "DATA", mail},
       {"c@x.test 451 4.3.0 Try later"},
       "12 451 4.3.0 Try later"},
      {"all refused",
       {{rcptA, "550 5.1.1 No such user\r\n"},
        {rcptB, "553 5.1.3 Bad address\r\n"},
        {rcptC, "452 4.2.2 Mailbox full\r\n"}},
       0,
       false,
       {mail, rcptA, rcptB, rcptC},
       {"a@x.test 550 5.1.1 No such user", "b@x.test 553 5.1.3 Bad address",
        "c@x.test 452 4.2.2 Mailbox full"},
       "12 452 4.2.2 Mailbox full"},
  };
  // Three envelope recipients, shared by every case.
  message_.EnvelopeTo() = {"a@x.test", "b@x.test", "c@x.test"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server;
    int taken = 0, mails = 0;
    server.Respond = [&](const std::string& line) {
      // Each MAIL starts a new transaction: the recipient count resets and the transaction gets
      // its number.
      if (line.rfind("MAIL", 0) == 0) {
        taken = 0;
        const std::string key = "MAIL#" + std::to_string(++mails);
        if (c.replies.count(key)) return c.replies.at(key);
      }
      if (c.replies.count(line)) return c.replies.at(line);
      // With tooMany 2, a and b are counted 0 and 1 and accepted; c finds taken at 2 and gets the
      // 452, so it has to go in a following transaction.
      if (line.rfind("RCPT", 0) == 0 && c.tooMany > 0 && taken++ == c.tooMany)
        return c.replies.count("too many") ? c.replies.at("too many")
                                           : std::string("452 4.5.3 Too many recipients\r\n");
      return ScriptedSmtpServer::StandardReply(line);
    };
    trace_.Reset();
    ASSERT_TRUE(Run(server, [&] { return client_.Send(); })) << trace_.All();
    std::vector<std::string> envelope, refused;
    for (const std::string& command : server.Commands())
      if (command.rfind("MAIL", 0) == 0 || command.rfind("RCPT", 0) == 0 || command == "DATA")
        envelope.push_back(command);
    EXPECT_EQ(envelope, c.envelope);
    for (const auto& r : client_.RefusedRecipients())
      refused.push_back(r.Address + " " + std::to_string(r.ReplyCode) + " " + r.ReplyText);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(trace_.successes, c.delivered ? 1 : 0);
    // ErrorCode, SmtpErrorCode and ErrorText joined by spaces, compared with the case as one
    // string.
    EXPECT_EQ(std::to_string(client_.ErrorCode()) + " " + std::to_string(client_.SmtpErrorCode()) +
                  " " + client_.ErrorText(),
              c.error);
    // One report for each refused address.
    EXPECT_EQ(trace_.errorCommands.size(), c.refused.size()) << trace_.All();
    // Every case, failed or not, ends with QUIT.
    EXPECT_EQ(server.Commands().back(), "QUIT");
  }
}

TEST_F(SmtpScripted, EveryReplyMustAnswerItsCommand) {
  // A reply's code is its last line's; a reply nobody asked for, at once or a moment later,
  // puts the dialogue out of step, and nothing after it counts as success.
  struct Case {
    const char* name;
    std::string greeting, verb, reply, dataReply;
    std::string text;
  };
  // A one-byte string that makes the scripted server pause between writes.
  const std::string pause(1, ScriptedSmtpServer::kPause);
  const std::string ready = "220 fake.test ESMTP\r\n";
  const std::vector<Case> cases = {
      {"250- then 554 after the data", ready, "", "", "250-ok\r\n554 5.7.1 rejected\r\n",
       "5.7.1 rejected"},
      {"a second greeting", ready + "220 again\r\n", "", "", "", smtp::kOutOfStep},
      {"an extra reply in the same piece", ready, "EHLO", "250 fake.test\r\n250 and more\r\n", "",
       smtp::kOutOfStep},
      {"an extra reply a moment later", ready, "EHLO", "250 fake.test\r\n" + pause + "250 late\r\n",
       "", smtp::kOutOfStep},
      {"a positive reply of another command", ready, "RCPT", "354 go ahead\r\n", "",
       smtp::kOutOfStep},
  };
  client_.SetEsmtpMode(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server;
    server.Greeting = c.greeting;
    // Only the command starting with the case's verb gets the case's reply; everything else gets
    // the standard one.
    server.Respond = [&](const std::string& line) {
      if (!c.verb.empty() && line.rfind(c.verb, 0) == 0) return c.reply;
      return ScriptedSmtpServer::StandardReply(line);
    };
    if (!c.dataReply.empty()) server.DataReply = c.dataReply;
    trace_.Reset();
    ASSERT_TRUE(Run(server, [&] { return client_.Send(); })) << trace_.All();
    EXPECT_EQ(trace_.successes, 0) << trace_.All();
    EXPECT_EQ(client_.ErrorText(), c.text) << trace_.All();
    // A dialogue out of step reports a general error with -1; a real refusal of the data reports
    // seTransactionFailed with 554.
    EXPECT_EQ(client_.ErrorCode(), c.dataReply.empty() ? seGeneralError : seTransactionFailed);
    EXPECT_EQ(client_.SmtpErrorCode(), c.dataReply.empty() ? -1 : 554);
    EXPECT_FALSE(TempFilesLeft());
  }
}

TEST_F(SmtpScripted, AReplyWhileTheMessageGoesOutAnswersNothing) {
  // The server speaks while the message still goes out: it reads nothing before, and the
  // message is far more than the connection holds, so it cannot all have been sent. A "250"
  // then answers nothing, and no success may rest on it; a refusal says itself. Either way
  // the end of the message is not sent.
  struct Case {
    const char* name;
    std::string early;
    TASmtpClientError error;
    int code;
    std::string text;
  };
  // A reply that comes in pieces is judged whole, as one that comes at once.
  const std::string pause(1, ScriptedSmtpServer::kPause);
  const std::vector<Case> cases = {
      {"a 250", "250 2.0.0 early\r\n", seGeneralError, -1, smtp::kOutOfStep},
      {"a refusal", "554 5.3.4 Message too big\r\n", seTransactionFailed, 554,
       "5.3.4 Message too big"},
      {"a 250 in pieces", "25" + pause + "0 2.0.0 early\r\n", seGeneralError, -1, smtp::kOutOfStep},
      {"a refusal in pieces", "5" + pause + "54 5.3.4 Message" + pause + " too big\r\n",
       seTransactionFailed, 554, "5.3.4 Message too big"},
  };
  const std::string line(76, 'x');
  message_.Body().clear();
  // 160,000 lines of 76 characters, 78 octets each with CRLF, are 12,480,000 octets, far beyond
  // the 64 KB the server takes in without reading.
  for (int i = 0; i < 160000; ++i) message_.Body().push_back(line);  // 12 MB
  // A send waits until the server reads, which may take long on a busy machine.
  client_.Socket().SetTimeout(30000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpServer server;
    server.ReceiveBuffer = 64 * 1024;
    server.Respond = [&](const std::string& command) {
      // The reply follows 354 after a pause, while the server still reads none of the data.
      if (command == "DATA") return "354 go ahead\r\n" + pause + c.early;
      return ScriptedSmtpServer::StandardReply(command);
    };
    trace_.Reset();
    ASSERT_TRUE(Run(server, [&] { return client_.Send(); })) << trace_.All().substr(0, 2000);
    EXPECT_EQ(trace_.successes, 0);
    EXPECT_EQ(client_.ErrorCode(), c.error);
    EXPECT_EQ(client_.SmtpErrorCode(), c.code);
    EXPECT_EQ(client_.ErrorText(), c.text);
    // The server saw no terminated data, so the message was cut short and not ended.
    EXPECT_TRUE(server.Data().empty()) << "the end of the message went out";
    EXPECT_FALSE(TempFilesLeft());
  }
}

TEST_F(SmtpScripted, EveryEndSaysWhatHappened) {
  // A 421 says itself however fast the server goes; once the whole message went out, every
  // end without its answer says the message may have arrived. The server that stays silent
  // is given up after the minute a reply has: the cases run side by side.
  struct Case {
    const char* name;
    std::function<void(ScriptedSmtpServer&)> setUp;
    TASmtpClientError error;
    int code;
    std::string text;
  };
  // Appended only in the cases where the whole message went out before the dialogue ended.
  const std::string maybe = "; it may have been delivered";
  const std::vector<Case> cases = {
      {"421 to EHLO, then the connection closed",
       [](ScriptedSmtpServer& s) {
         s.Respond = [](const std::string& line) {
           if (line.rfind("EHLO", 0) == 0) return std::string("421 4.3.2 Shutting down\r\n");
           return ScriptedSmtpServer::StandardReply(line);
         };
         // The server closes after replying to EHLO; the 421 must still be what the client
         // reports.
         s.CloseAfterReplyTo = "EHLO";
       },
       seNotAccepted, 421, "4.3.2 Shutting down"},
      {"421 to EHLO, then the connection reset",
       [](ScriptedSmtpServer& s) {
         s.Respond = [](const std::string& line) {
           if (line.rfind("EHLO", 0) == 0) return std::string("421 4.3.2 Shutting down\r\n");
           return ScriptedSmtpServer::StandardReply(line);
         };
         s.CloseAfterReplyTo = "EHLO";
         // The same case, but the close resets the connection, which must not hide the 421 either.
         s.ResetOnClose = true;
       },
       seNotAccepted, 421, "4.3.2 Shutting down"},
      {"closed after the message", [](ScriptedSmtpServer& s) { s.CloseAfterData = true; },
       seSocketError, 0, "the connection closed after the message was sent" + maybe},
      {"a reply of another command after the message",
       [](ScriptedSmtpServer& s) { s.DataReply = "354 more please\r\n"; }, seGeneralError, -1,
       smtp::kOutOfStep + maybe},
      {"a reply beyond the limit after the message",
       [](ScriptedSmtpServer& s) {
         s.DataReply.clear();
         // Grows the data reply past the limit with continuation lines and then ends it properly,
         // so only its length is wrong.
         while (s.DataReply.size() <= smtp::kMaxReplySize)
           s.DataReply += "250-" + std::string(200, 'x') + "\r\n";
         s.DataReply += "250 ok\r\n";
       },
       seGeneralError, -1, "the server's reply was too long" + maybe},
      {"silent after the message",
       [](ScriptedSmtpServer& s) {
         s.DataReply.clear();
         // The server stays open past the client's minute, so the client's own limit ends the
         // wait.
         s.IdleSeconds = 120;
       },
       seGeneralError, -1,
       "the server did not answer within " + std::to_string(smtp::kReplyTotalMs / 1000) + " s" +
           maybe},
  };
  // Declared in the order server, trace, client, so the client is destroyed first, while the trace
  // its handlers capture still exists.
  struct Dialogue {
    ScriptedSmtpServer server;
    Trace trace;
    TASmtpClient client;
  };
  // unique_ptr keeps each Dialogue at a fixed address as the vector grows; the handlers hold a
  // pointer to the trace inside it.
  std::vector<std::unique_ptr<Dialogue>> runs;
  // Every case starts before any is waited on, so the silent one's minute overlaps the others.
  for (const Case& c : cases) {
    runs.push_back(std::make_unique<Dialogue>());
    Dialogue& r = *runs.back();
    c.setUp(r.server);
    r.trace.Attach(r.client);
    r.client.SetMessage(&message_);
    r.client.SetAddress("127.0.0.1");
    r.client.SetTempDirectory(stage_.dir());
    r.client.SetEsmtpMode(true);
    r.client.Socket().SetTimeout(30000);
    ASSERT_TRUE(r.server.Start());
    r.client.SetPort(r.server.Port());
    ASSERT_TRUE(r.client.Send());
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Dialogue& r = *runs[i];
    ASSERT_TRUE(r.trace.WaitEnd(r.client, 180)) << r.trace.All().substr(0, 2000);
    r.server.Wait();
    EXPECT_EQ(r.client.ErrorCode(), cases[i].error);
    EXPECT_EQ(r.client.SmtpErrorCode(), cases[i].code);
    EXPECT_EQ(r.client.ErrorText(), cases[i].text);
    EXPECT_EQ(r.trace.successes, 0);
    // No end may lead the client to retry the greeting with HELO.
    EXPECT_EQ(r.server.Count("HELO " + r.client.HostName()), 0);
  }
  EXPECT_FALSE(TempFilesLeft());
}

// ---------------------------------------------------------------------------------------
// A server off this machine, in a network of the test's own

class SmtpClientNetTest : public SmtpClientTest {
 protected:
  // Keeps this thread's own network namespace open in home_, enters a private one and adds
  // kFarAddress to its loopback, all before the base SetUp. When the test is skipped, home_ stays
  // -1 and TearDown does nothing.
  void SetUp() override {
    if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no private network here";
    // This thread goes back to its own network when the test ends; threads made meanwhile
    // (the client's worker, the relay) and peers started stay in the test's.
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home_, 0);
    ASSERT_TRUE(kvtest::enterPrivateNetwork());
    ASSERT_EQ(kvtest::runCommand(
                  {"ip", "addr", "add", std::string(mailtest::kFarAddress) + "/32", "dev", "lo"}),
              0);
    SmtpClientTest::SetUp();
  }
  void TearDown() override {
    if (home_ < 0) return;
    // Returns this thread to the namespace saved in SetUp.
    EXPECT_EQ(setns(home_, CLONE_NEWNET), 0);
    close(home_);
  }

  int home_ = -1;
};

TEST_F(SmtpClientNetTest, NoPasswordCrossesTheNetworkInTheClear) {
  mailtest::FarServerTls tls(stage_.dir() + "/ca");
  if (!tls.ca.Ok()) GTEST_SKIP() << "openssl cannot make certificates here";
  ASSERT_TRUE(tls.issued);
  const std::vector<mailtest::ClearPasswordCase> cases = mailtest::ClearPasswordCases();
  const std::string password = "s3cret!";
  // The password in the form LOGIN would carry it on the wire.
  const std::string b64 = EncodeBase64(password, static_cast<int>(password.size()));
  client_.SetEsmtpMode(true);
  client_.SetAuthMethod(saLogin);
  client_.SetUserName("mailer");
  client_.SetPassword(password);
  for (const mailtest::ClearPasswordCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--user", "mailer",       "--password",
                                        password, "--mechanisms", "LOGIN PLAIN"};
    // Only these cases give the peer a certificate, so only they can offer STARTTLS.
    if (c.tls) options.insert(options.end(), {"--tls-cert", tls.cert, "--tls-key", tls.key});
    SmtpPeer peer(stage_.dir() + "/peer-" + std::to_string(&c - cases.data()));
    if (!peer.Start(options)) GTEST_SKIP() << "aiosmtpd cannot run here";
    // The relay sits between the client and the peer and records what the client sent, so the
    // check covers the raw bytes and not the client's own trace.
    mailtest::CapturingRelay relay;
    ASSERT_TRUE(mailtest::StartRelay(relay, c, peer.Port()));
    // The case's address decides whether the server counts as local or off this machine.
    client_.SetAddress(c.address);
    client_.SetPort(relay.Port());
    client_.SetAuthMethod(saLogin);
    trace_.Reset();
    ASSERT_TRUE(client_.Send());
    ASSERT_TRUE(trace_.WaitEnd(client_)) << trace_.All();
    const std::string wire = relay.FromClient();
    // Only the cases marked delivered may reach the peer; the others must stop before MAIL.
    EXPECT_EQ(peer.Messages().size(), c.delivered ? 1u : 0u) << trace_.All();
    if (c.delivered) {
      EXPECT_EQ(client_.ErrorCode(), seSuccess) << client_.ErrorText();
      EXPECT_EQ(peer.Messages()[0].Login, "mailer");
      continue;
    }
    EXPECT_EQ(wire.find("AUTH"), std::string::npos) << wire;
    // If the encoder ends its output with CRLF, find cuts it off; if not, find returns npos and
    // substr keeps the whole string.
    EXPECT_EQ(wire.find(b64.substr(0, b64.find('\r'))), std::string::npos) << wire;
    // Without encryption off this machine, no login means no mail either: the transaction never
    // starts.
    EXPECT_EQ(wire.find("MAIL FROM"), std::string::npos) << wire;
    EXPECT_EQ(client_.ErrorCode(), seAuthFailed);
    EXPECT_EQ(client_.ErrorText(), smtp::kNoEncryption);
    // Even a refused session ends politely with QUIT.
    EXPECT_EQ(trace_.Commands().back(), "QUIT");
    EXPECT_FALSE(TempFilesLeft());
  }
}

}  // namespace
