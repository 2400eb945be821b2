// The notification mails: the body's quoted-printable form, the CRAM-MD5 answer, header
// texts, the log lines of every outcome, and success and error mails end to end through a
// real SMTP server (aiosmtpd), read back with Python's email package.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "components/mail/ABase64.h"
#include "components/mail/ARfc822Message.h"
#include "kelvane_version.h"
#include "platform/clock/clock.h"
#include "platform/core/datetime.h"
#include "service/mail/Notification.h"
#include "settings/AKelvaneSettings.h"
#include "tests/components/mail/mail_fixtures.h"
#include "tests/components/mailtransport/mail_peers.h"
#include "tests/components/mailtransport/mail_tls.h"
#include "tests/harness/harness.h"

namespace fs = std::filesystem;
using mailtest::SmtpPeer;

namespace {

// One call the notification made to FakeHost, kept so a test can read back which of the two logs
// got it (side), at which level, and with which columns.
struct LogLine {
  std::string side;  // "c" or "s"
  int level;
  std::string service, host, topic, text;
};

// The service's side of the notification: settings of the test's own, a log in memory.
class FakeHost : public TKelvaneMailHost {
 public:
  // The same object is handed out by each call of MailSettings, so a change a test makes through
  // host_.settings between two sends is what the next read of the settings sees.
  std::shared_ptr<TAKelvaneSettings> settings = std::make_shared<TAKelvaneSettings>();
  // Hands back the shared pointer itself, so no copy of the settings is made here.
  std::shared_ptr<const TAKelvaneSettings> MailSettings() override { return settings; }
  // Records a line for the client side ("c"); the lock keeps two threads that log at the same
  // moment from interleaving their push_back on lines.
  void LogClient(int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text) override {
    std::lock_guard<std::mutex> lock(lock_);
    lines.push_back({"c", Level, Service, Host, Topic, Text});
  }
  // The same as LogClient, for the server side ("s").
  void LogServer(int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text) override {
    std::lock_guard<std::mutex> lock(lock_);
    lines.push_back({"s", Level, Service, Host, Topic, Text});
  }
  std::string All() const {
    std::string all;
    for (const LogLine& l : lines)
      all += l.side + std::to_string(l.level) + " [" + l.service + "] [" + l.host + "] [" +
             l.topic + "] " + l.text + "\n";
    return all;
  }
  // Public, so tests clear it between cases and read it after a send.
  std::vector<LogLine> lines;

 private:
  std::mutex lock_;
};

// Strips any CR and LF from the encoder's output, so the result is one unbroken string that can be
// searched for in the log or on the wire, as an AUTH argument would appear there.
std::string Base64(const std::string& s) {
  std::string b = EncodeBase64(s, static_cast<int>(s.size()));
  std::string line;
  for (char c : b)
    if (c != '\r' && c != '\n') line += c;
  return line;
}

// Each test gets a fresh stage, a FakeHost with its own settings, an empty program folder, and a
// notification object built with version "9.8.7", which comes back in the X-Mailer header as
// "Kelvane (v9.8.7)".
class NotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::resetSystemClock();  // the clock of this test's stage
    // The program folder starts empty; tests check it is empty again after a send, so no message
    // file is left behind on success or failure.
    programFolder_ = stage_.dir() + "/prog";
    fs::create_directories(programFolder_);
    // The shipped templates, found under a folder spelt otherwise.
    fs::create_directories(stage_.dir() + "/config");
    // Both shipped templates are copied from the source tree into the stage, so the tests read the
    // real template text.
    for (const char* name : {"NotifySuccess.txt", "NotifyError.txt"})
      fs::copy_file(kvtest::sourceDir() + "/data/config/" + name, stage_.dir() + "/config/" + name);
    TAKelvaneSettings& s = *host_.settings;
    s.SmtpServer = "127.0.0.1";
    s.SmtpPort = 25;
    s.SmtpFrom = "kelvane@example.test";
    s.SmtpSubject = "Kelvane notification";
    s.SuccessEmail = "ops@example.test";
    s.ErrorEmail = "alarm@example.test";
    // The settings name "Config" with a capital C, while the copies above sit in "config"; the
    // template paths here deliberately differ in case from the folder that holds the files.
    s.SmtpSuccessTemplate = stage_.dir() + "/Config/NotifySuccess.txt";
    s.SmtpErrorTemplate = stage_.dir() + "/Config/NotifyError.txt";
    // Built last, after every setting is filled in; a test may replace it, as the
    // unwritable-folder test does to give it another program folder.
    mail_ = std::make_unique<TKelvaneNotification>(host_, "9.8.7", programFolder_);
  }

  // Starts an aiosmtpd peer with the given options and points SmtpPort at it. Each peer gets a
  // folder of its own (peer1, peer2, ...) from the counter. Returns false when the peer does not
  // start; START_PEER turns that into a failed assertion with the peer's log.
  bool StartPeer(const std::vector<std::string>& options = {}) {
    // The old peer is destroyed before the new one is made, so two peers of one test never run at
    // the same time.
    peer_.reset();
    peer_ = std::make_unique<SmtpPeer>(stage_.dir() + "/peer" + std::to_string(++peers_));
    if (!peer_->Start(options)) return false;
    host_.settings->SmtpPort = peer_->Port();
    return true;
  }
  // File names in the program folder; an empty list means the notification left no message file
  // there.
  std::vector<std::string> ProgramFolderFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(programFolder_))
      names.push_back(e.path().filename().string());
    return names;
  }
  // The lines of the client log at a level, as "topic host text".
  std::vector<std::string> Lines(int level) {
    std::vector<std::string> out;
    for (const LogLine& l : host_.lines)
      if (l.level == level && l.side == "c") out.push_back(l.topic + " " + l.host + " " + l.text);
    return out;
  }

  // Tests move the clock (adjustSystemTime, setSystemTimeUtc, passTimeMs); resetting it here keeps
  // one test's time from leaking into the next.
  void TearDown() override { platform::resetSystemClock(); }

  // Declared first, so it is built before and destroyed after the other members: the peer and the
  // notification are gone before the stage's folder is.
  kvtest::Stage stage_;
  FakeHost host_;
  std::string programFolder_;
  std::unique_ptr<TKelvaneNotification> mail_;
  std::unique_ptr<SmtpPeer> peer_;
  // Counter that names each peer's folder; a test may bump it itself to give each child process a
  // folder of its own.
  int peers_ = 0;
};

// Skips the test when no Python with aiosmtpd is found, else asserts that the peer started.
// GTEST_SKIP and ASSERT return from the enclosing function, so the macro only works in functions
// returning void; the do-while(0) makes it one statement after an if.
#define START_PEER(...)                                                                      \
  do {                                                                                       \
    if (mailtest::PythonWithAiosmtpd().empty()) GTEST_SKIP() << "aiosmtpd is not installed"; \
    ASSERT_TRUE(StartPeer({__VA_ARGS__})) << peer_->Log();                                   \
  } while (0)

}  // namespace

TEST(NotificationText, QuotedPrintable) {
  struct Case {
    const char* name;
    std::string text, encoded;
  };
  // Lengths chosen around the limit: the encoder keeps at most 75 characters before a soft break,
  // so 76 'b' become 75 'b', "=", CR LF and one 'b'; 75 'a' followed by a hard line end stay
  // unbroken; 74 'd' plus "=3D" would make 77, so the break comes before the encoded byte.
  const std::string l75(75, 'a'), l76(76, 'b'), l100(100, 'c');
  // Every line within 76 characters with its soft break; a blank or tab at a line's end
  // encoded, so no mail system can drop it (RFC 2045 section 6.7).
  const std::vector<Case> cases = {
      {"plain", "Plain text.\r\n", "Plain text.\r\n"},
      {"equals sign", "a=b", "a=3Db"},
      {"8-bit byte", "\xE4", "=E4"},
      {"control characters and DEL", std::string("\x01\x7F\0", 3), "=01=7F=00"},
      {"tab and blank stay inside a line, encoded at its end", "a\t b \t\r\nc ",
       "a\t b =09\r\nc=20"},
      {"100 characters: broken after the 75th", l100,
       std::string(75, 'c') + "=\r\n" + std::string(25, 'c')},
      {"75 characters and a line end: not broken", l75 + "\r\nx", l75 + "\r\nx"},
      {"76 characters and a line end: broken before the last", l76 + "\r\nx",
       std::string(75, 'b') + "=\r\nb\r\nx"},
      {"an encoded byte that would pass 75", std::string(74, 'd') + "=" + "e",
       std::string(74, 'd') + "=\r\n=3De"},
  };
  // SCOPED_TRACE attaches the case's name to any failure inside the loop body.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TKelvaneNotification::EncodeQuotedPrintable(c.text), c.encoded);
  }
}

// Modes 1 to 5 name their protocols; 0, 6, 7 and -1 all come out as "SNTP", so any mode outside 1
// to 5 falls back to it.
TEST(NotificationText, ProtocolNames) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "SNTP"}, {1, "Time TCP"}, {2, "Time UDP"}, {3, "Daytime TCP"}, {4, "Daytime UDP"},
      {5, "NIST"}, {6, "SNTP"},     {7, "SNTP"},     {-1, "SNTP"}};
  for (const auto& [mode, name] : cases) EXPECT_EQ(TKelvaneNotification::ProtocolName(mode), name);
}

// The first argument is the server's challenge and the second the secret used as the HMAC key; the
// answer is the MD5 HMAC as 32 lowercase hex digits.
TEST(NotificationText, CramMd5DigestIsHmacMd5) {
  // RFC 2195's example, and RFC 2202's HMAC-MD5 cases 1 and 6 (a key longer than a block).
  EXPECT_EQ(TKelvaneNotification::CramMd5Digest("<1896.697170952@postoffice.reston.mci.net>",
                                                "tanstaaftanstaaf"),
            "b913a602c7eda7a495b4e6e7334d3890");
  EXPECT_EQ(TKelvaneNotification::CramMd5Digest("Hi There", std::string(16, '\x0b')),
            "9294727a3638bb1c13f48ef8158bfc9d");
  // An 80-byte key is longer than MD5's 64-byte block, so HMAC hashes the key first; this case
  // checks that path.
  EXPECT_EQ(TKelvaneNotification::CramMd5Digest(
                "Test Using Larger Than Block-Size Key - Hash Key First", std::string(80, '\xaa')),
            "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
}

// Header values are kept on one line: a CR LF pair becomes a single space ("Hi\r\nBcc: ..." gives
// "Hi Bcc: ..."), so a subject cannot add a header of its own.
TEST(NotificationText, HeaderTextsStayOnOneLine) {
  EXPECT_EQ(TKelvaneNotification::HeaderText("Clock report"), "Clock report");
  EXPECT_EQ(TKelvaneNotification::HeaderText("Hi\r\nBcc: evil@example.test"),
            "Hi Bcc: evil@example.test");
  // Each of a lone LF, a lone CR and the control byte 0x01 becomes one space, while the tab is
  // kept. The literal is split after "\x01" because a hex escape would otherwise take in the
  // following "d" as a further hex digit.
  EXPECT_EQ(TKelvaneNotification::HeaderText("a\nb\rc\x01"
                                             "d\te"),
            "a b c d\te");
}

// The hold-back of unsolicited error mails counts kinds: texts that differ in their numbers
// alone, a difference behind the clock or ahead of it, are one kind.
TEST(NotificationText, ErrorKindsIgnoreNumbersAndTheirSigns) {
  // Each pair must map to one kind: runs of digits become "#" and a sign in front of a number is
  // dropped, so "-6000" and "6001", or "+3600" and "-1", count alike.
  const std::vector<std::pair<std::string, std::string>> same = {
      {"difference -6000 ms from a broadcast", "difference 6001 ms from a broadcast"},
      {"offset +3600 s", "offset -1 s"},
      {"stratum 16", "stratum 0"},
  };
  for (const auto& [a, b] : same)
    EXPECT_EQ(TKelvaneNotification::ErrorKind(a), TKelvaneNotification::ErrorKind(b)) << a;
  // Texts that differ in their words stay different kinds, so each is held back on its own.
  EXPECT_NE(TKelvaneNotification::ErrorKind("Packet refused: stratum 0"),
            TKelvaneNotification::ErrorKind("Packet refused: no reply"));
  // A dash between words is no sign.
  EXPECT_EQ(TKelvaneNotification::ErrorKind("kiss-o'-death 5"), "kiss-o'-death #");
}

// Compares the afternoon text against the midnight text as a prefix, so the test holds whatever
// date format StandardDateTime uses; a midnight value must show no ':' at all.
TEST(NotificationText, StandardDateTimeLeavesOutMidnight) {
  platform::DateTimeParts p;
  p.year = 2026;
  p.month = 3;
  p.day = 7;
  const platform::TDateTime midnight = platform::unixMsToDateTime(platform::partsToUnixMs(p));
  p.hour = 13;
  p.minute = 5;
  p.second = 9;
  const platform::TDateTime afternoon = platform::unixMsToDateTime(platform::partsToUnixMs(p));
  const std::string date = TKelvaneNotification::StandardDateTime(midnight);
  const std::string both = TKelvaneNotification::StandardDateTime(afternoon);
  EXPECT_EQ(both.substr(0, date.size()), date);
  EXPECT_NE(both.find("13:05:09"), std::string::npos) << both;
  EXPECT_EQ(date.find(':'), std::string::npos) << date;
}

// With no server set, the only output is the announcement at level 2 and the failure at level 1;
// the host column is empty here, hence the two spaces after "***".
TEST_F(NotificationTest, NoServerGivesTwoLinesAndNoFile) {
  host_.settings->SmtpServer = "";
  // Arguments as the tests use them: server name, its address, whether this is an error mail, the
  // error text, the difference in ms, the protocol mode (ProtocolName's numbers: 3 gives "Daytime
  // TCP", 5 gives "NIST"), the time, and in the hold-back test an extra flag set for packets from
  // peers.
  mail_->SendNotification("time.example.test", "192.0.2.7", false, "", 12, 0, platform::nowUtc());
  ASSERT_EQ(host_.lines.size(), 2u) << host_.All();
  EXPECT_EQ(Lines(2),
            std::vector<std::string>{"***  Sending success notification to 'ops@example.test'"});
  EXPECT_EQ(Lines(1),
            std::vector<std::string>{"ERR  Notification failed; No valid SMTP server is given"});
  for (const LogLine& l : host_.lines) EXPECT_EQ(l.service, "SMTP");
  EXPECT_TRUE(ProgramFolderFiles().empty());
}

TEST_F(NotificationTest, MissingTemplate) {
  host_.settings->SmtpErrorTemplate = stage_.dir() + "/Config/Gone.txt";
  mail_->SendNotification("h", "192.0.2.7", true, "Timeout", 12, 0, platform::nowUtc());
  EXPECT_EQ(Lines(2), std::vector<std::string>{
                          "*** 127.0.0.1 Sending error notification to 'alarm@example.test'"});
  EXPECT_EQ(Lines(1), std::vector<std::string>{"ERR 127.0.0.1 Notification failed; Can not find "
                                               "template '" +
                                               stage_.dir() + "/Config/Gone.txt'"});
  EXPECT_TRUE(ProgramFolderFiles().empty());
}

TEST_F(NotificationTest, AProgramFolderThatCannotBeWrittenDoesNotStopTheMail) {
  // Installed, the program's folder belongs to root: the message never goes there.
  START_PEER();
  // A notification whose program folder does not exist; the send must still reach the peer, and
  // the folder must not be created by it.
  mail_ = std::make_unique<TKelvaneNotification>(host_, "9.8.7", stage_.dir() + "/no-such-folder");
  mail_->SendNotification("h", "192.0.2.7", false, "", 12, 0, platform::nowUtc());
  EXPECT_EQ(Lines(1), std::vector<std::string>{"*** 127.0.0.1 Notification successfully sent"})
      << host_.All();
  EXPECT_EQ(peer_->Messages().size(), 1u);
  EXPECT_FALSE(fs::exists(stage_.dir() + "/no-such-folder"));
}

// Four links take the names this tick and the next three would give a message file, all pointing
// at a file outside the program folder.
TEST_F(NotificationTest, MessageFilesAreMadeAfreshAndNeverThroughALink) {
  // Names of this millisecond already taken, one of them a link to a file elsewhere: the
  // message goes to a name of its own and the other file stays untouched.
  const std::string victim = stage_.dir() + "/victim";
  std::ofstream(victim) << "keep";
  const uint32_t tick = platform::tickCount();
  for (uint32_t i = 0; i < 4; ++i) {
    char name[32];
    // "%08X" gives eight upper-case hex digits, zero-padded: a tick of 0x1A2B gives
    // "/KV00001A2B.tmp".
    std::snprintf(name, sizeof name, "/KV%08X.tmp", tick + i);
    fs::create_symlink(victim, programFolder_ + name);
  }
  int port = 0;
  // The listener stays open until after the send, so the port is taken by this test the whole time
  // and the connection attempt fails fast.
  const int listener = mailtest::ListenOnLoopback(port, false);  // refuses: quick failure
  host_.settings->SmtpPort = port;
  mail_->SendNotification("h", "192.0.2.7", false, "", 12, 0, platform::nowUtc());
  close(listener);
  EXPECT_EQ(mailtest::ReadFile(victim), "keep");
  EXPECT_EQ(ProgramFolderFiles().size(), 4u);  // the links only: the message file is gone
  EXPECT_EQ(Lines(1).back(), "*** 127.0.0.1 Notification failed; Connection Failed");
}

TEST_F(NotificationTest, SuccessMailArrivesWithHeaderAndFilledTemplate) {
  START_PEER();
  // Taken just before the send; the mail's Date header must lie within 60 seconds of it.
  const auto sentAt = std::chrono::system_clock::now();
  mail_->SendNotification("time.example.test", "192.0.2.7", false, "", -1500, 3,
                          platform::nowUtc());
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), 1u) << host_.All() << peer_->Log();
  const auto& m = mails[0];
  EXPECT_EQ(m.MailFrom, "kelvane@example.test");
  EXPECT_EQ(m.RcptTos, std::vector<std::string>{"ops@example.test"});
  EXPECT_EQ(m.Login, "");
  // Defects is what Python's email parser found wrong with the message; none are allowed.
  EXPECT_TRUE(m.Defects.empty());
  // The header, in its order.
  std::vector<std::string> names;
  // Header names in the order they arrived, compared as a whole list, so both a missing header and
  // a change of order fail.
  for (const auto& h : m.Headers) names.push_back(h.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Date", "From", "To", "Subject", "Message-ID",
                                             "X-Mailer", "Mime-Version", "Content-Type",
                                             "Content-Transfer-Encoding"}));
  EXPECT_EQ(m.Header("From"), "kelvane@example.test");
  EXPECT_EQ(m.Header("To"), "ops@example.test");
  EXPECT_EQ(m.Header("Subject"), "Kelvane notification");
  EXPECT_EQ(m.Header("X-Mailer"), "Kelvane (v9.8.7)");
  EXPECT_EQ(m.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(m.Header("Content-Transfer-Encoding"), "quoted-printable");
  const std::string id = m.Header("Message-ID");
  EXPECT_EQ(id.front(), '<');
  EXPECT_EQ(id.back(), '>');
  EXPECT_NE(id.find('@'), std::string::npos);
  // The data ends with the template's last line: no empty line of its own before the end.
  EXPECT_NE(m.Raw.substr(m.Raw.size() - 4, 2), "\r\n") << m.Raw;
  // Seconds since the epoch as a double, the unit the peer's m.Date is compared in.
  const double sent = std::chrono::duration<double>(sentAt.time_since_epoch()).count();
  EXPECT_NEAR(m.Date, sent, 60) << m.Header("Date");
  // The filled template, lines ended by CR LF.
  char hostName[256] = {};
  gethostname(hostName, sizeof hostName - 1);
  EXPECT_NE(m.Body.find(std::string("clock of ") + hostName + ".\r\n"), std::string::npos)
      << m.Body;
  EXPECT_NE(m.Body.find("Time server:       time.example.test (192.0.2.7)\r\n"), std::string::npos);
  EXPECT_NE(m.Body.find("Protocol:          Daytime TCP\r\n"), std::string::npos);
  EXPECT_NE(m.Body.find("Difference:        -1500 ms\r\n"), std::string::npos);
  // Template fields look like "<%%server_name%%>"; no "<%%" left means every field was filled.
  EXPECT_EQ(m.Body.find("<%%"), std::string::npos);

  EXPECT_EQ(Lines(1), std::vector<std::string>{"*** 127.0.0.1 Notification successfully sent"});
  EXPECT_TRUE(ProgramFolderFiles().empty());
  // The dialogue at the detail level, without authentication: EHLO all the same, for the
  // STARTTLS a server may offer.
  const auto detail = Lines(4);
  ASSERT_FALSE(detail.empty());
  EXPECT_EQ(detail[0].rfind("<-- 127.0.0.1 220 ", 0), 0u);
  char helo[300];
  std::snprintf(helo, sizeof helo, "--> 127.0.0.1 EHLO %s", hostName);
  EXPECT_EQ(detail[1], helo);
}

TEST_F(NotificationTest, ErrorMailCarriesPeerTextsSafely) {
  START_PEER();
  // Texts that came from elsewhere: a subject with a header of its own, an error text with a
  // line that would end the message, "=" and 8-bit bytes.
  host_.settings->SmtpSubject = "Clock\r\nBcc: evil@example.test";
  // The "\r\n.\r\n" would end the DATA section if it went out raw; the "=" and the Latin-1 byte
  // 0xE4 must come out encoded.
  const std::string errorText = "Reply was\r\n.\r\nMAIL FROM: <x> = bad \xE4";
  mail_->SendNotification("time.example.test", "192.0.2.7", true, errorText, 250, 5,
                          platform::nowLocal());
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), 1u) << host_.All() << peer_->Log();
  const auto& m = mails[0];
  EXPECT_EQ(m.RcptTos, std::vector<std::string>{"alarm@example.test"});
  EXPECT_EQ(m.HeaderCount("Bcc"), 0);
  // The subject's CR LF became one space, so "Bcc:" stays inside the Subject and no Bcc header
  // exists.
  EXPECT_EQ(m.Header("Subject"), "Clock Bcc: evil@example.test");
  // A byte that is no UTF-8 is taken for Latin-1: the mail keeps to the charset it names.
  std::string utf8Error = errorText;
  // The byte 0xE4, read as Latin-1, is the two UTF-8 bytes 0xC3 0xA4 in the body Python decodes.
  utf8Error.replace(utf8Error.find('\xE4'), 1, "\xC3\xA4");
  EXPECT_NE(m.Body.find("Error:             " + utf8Error + "\r\n"), std::string::npos) << m.Body;
  EXPECT_NE(m.Body.find("Protocol:          NIST\r\n"), std::string::npos);
  EXPECT_NE(m.Body.find("Last difference:   250 ms\r\n"), std::string::npos);
  // On the wire "=" becomes "=3D" and the two UTF-8 bytes become "=C3=A4", per quoted-printable.
  EXPECT_NE(m.Raw.find("<x> =3D bad =C3=A4\r\n"), std::string::npos) << m.Raw;
  EXPECT_EQ(Lines(2), std::vector<std::string>{
                          "*** 127.0.0.1 Sending error notification to 'alarm@example.test'"});
  EXPECT_EQ(Lines(1), std::vector<std::string>{"*** 127.0.0.1 Notification successfully sent"});
}

// Every line of a message, without its CR LF.
std::vector<std::string> RawLines(const std::string& raw) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = raw.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(raw.substr(start, end - start));
  lines.push_back(raw.substr(start));
  return lines;
}

// The header lines are folded: within 78 characters, 76 where a line holds an encoded word
// (RFC 2047), and no line made of white space alone; the body's lines within 76.
void ExpectShortLines(const std::string& raw) {
  bool header = true;
  for (const std::string& line : RawLines(raw)) {
    if (line.empty()) header = false;
    const bool encoded = line.find("=?") != std::string::npos;
    EXPECT_LE(line.size(), header && !encoded ? 78u : 76u) << line;
    if (header && !line.empty()) {
      EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos);
    }
  }
}

// Repeats the phrase until the QString holds at least 300 units, cuts it to 299 and adds "!", so
// the subject is 300 units long and ends in a known character.
TEST_F(NotificationTest, LongMixedScriptSubjectNamedSenderAndTwoRecipients) {
  START_PEER();
  QString subject;
  while (subject.size() < 300)
    subject += QString::fromUtf8(
        "Zeit \xE6\x99\x82\xE5\x88\xBB \xD0\x92\xD1\x80\xD0\xB5"
        "\xD0\xBC\xD1\x8F \xCF\x8E\xCF\x81\xCE\xB1 Clock ");
  subject.truncate(299);
  subject += u'!';
  host_.settings->SmtpSubject = subject.toStdString();
  // A display name beyond ASCII around the address; the envelope sender (MailFrom) must be the
  // bare address alone.
  host_.settings->SmtpFrom =
      "Zeitdienst Gr\xC3\xB6\xC3\x9F"
      "e <kelvane@example.test>";
  // The comma inside the quoted name does not split the list: two recipients, so two RCPT TO
  // addresses.
  host_.settings->SuccessEmail = "ops@example.test, \"Boss, The\" <boss@example.test>";
  mail_->SendNotification("time.example.test", "192.0.2.7", false, "", 5, 0, platform::nowUtc());
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), 1u) << host_.All() << peer_->Log();
  const auto& m = mails[0];
  EXPECT_EQ(m.MailFrom, "kelvane@example.test");
  EXPECT_EQ(m.RcptTos, (std::vector<std::string>{"ops@example.test", "boss@example.test"}));
  EXPECT_EQ(m.SubjectText, subject.toStdString());
  using Boxes = std::vector<std::pair<std::string, std::string>>;
  // Each box is (display name, address) as Python's email package parsed it from the header.
  EXPECT_EQ(m.FromBoxes, (Boxes{{"Zeitdienst Gr\xC3\xB6\xC3\x9F"
                                 "e",
                                 "kelvane@example.test"}}));
  EXPECT_EQ(m.ToBoxes, (Boxes{{"", "ops@example.test"}, {"Boss, The", "boss@example.test"}}));
  EXPECT_TRUE(m.Defects.empty());
  ExpectShortLines(m.Raw);
  EXPECT_EQ(Lines(1), std::vector<std::string>{"*** 127.0.0.1 Notification successfully sent"});
}

TEST_F(NotificationTest, ASavedMailReadsBackWithTheRecipientsItWasSentTo) {
  // Display names with commas, quoted and beyond ASCII (written as encoded words): the mail as
  // it arrived, saved and read by the message model, has the recipients Python read in it.
  START_PEER();
  host_.settings->SmtpFrom = "\"Zeitdienst, M\xC3\xBCller\" <kelvane@example.test>";
  host_.settings->SuccessEmail =
      "\"Boss, The\" <boss@example.test>, \"M\xC3\xBCller, Hans\" <hans@example.test>, "
      "ops@example.test";
  mail_->SendNotification("h", "192.0.2.7", false, "", 5, 0, platform::nowUtc());
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), 1u) << host_.All() << peer_->Log();
  const auto& m = mails[0];
  using Boxes = std::vector<std::pair<std::string, std::string>>;
  const Boxes to = {{"Boss, The", "boss@example.test"},
                    {"M\xC3\xBCller, Hans", "hans@example.test"},
                    {"", "ops@example.test"}};
  EXPECT_EQ(m.ToBoxes, to);
  const std::string file = stage_.dir() + "/saved.eml";
  // The raw mail as the peer received it is saved and loaded by the message model, so the
  // recipients it finds can be compared with Python's reading.
  mailfix::WriteFile(file, m.Raw);
  TARfc822Message back;
  ASSERT_TRUE(back.LoadFromFile(file));
  Boxes read;
  // Each recipient's full name and short address, in order, built into the same (name, address)
  // pairs as Python's.
  for (int i = 0; i < back.Recipients().Count(); ++i)
    read.emplace_back(back.Recipients().Items(i)->FullName(),
                      back.Recipients().Items(i)->ShortAddress());
  EXPECT_EQ(read, to) << m.Raw;
  // The originator's name comes back without its quotes, comma included.
  EXPECT_EQ(back.Originator().FullName(), "Zeitdienst, M\xC3\xBCller");
}

TEST_F(NotificationTest, LongDisplayNamesAreFolded) {
  // The names MessageHeader.LongDisplayNamesAreFoldedAndReadBack writes too.
  START_PEER();
  const std::vector<std::string> names = mailfix::LongDisplayNames();
  // Each name is used for the sender and for both recipients; each send yields one mail, so
  // mails[i] belongs to names[i].
  for (const std::string& name : names) {
    host_.settings->SmtpFrom = name + " <kelvane@example.test>";
    host_.settings->SuccessEmail = name + " <ops@example.test>, " + name + " <admin@example.test>";
    mail_->SendNotification("h", "192.0.2.7", false, "", 5, 0, platform::nowUtc());
  }
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), names.size()) << host_.All();
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string& raw = mails[i].Raw;
    // Only the header part, up to the first empty line, is checked; the test requires an empty
    // result, i.e. no limit is broken.
    EXPECT_EQ(mailfix::HeaderLimitOffence(raw.substr(0, raw.find("\r\n\r\n"))), "");
    ASSERT_EQ(mails[i].FromBoxes.size(), 1u);
    EXPECT_EQ(mails[i].FromBoxes[0].first, names[i]);
    ASSERT_EQ(mails[i].ToBoxes.size(), 2u);
    // The second recipient must keep the whole name after folding and decoding.
    EXPECT_EQ(mails[i].ToBoxes[1].first, names[i]);
  }
}

TEST_F(NotificationTest, SubjectsOfAnyKindArriveWholeOnFoldedLines) {
  START_PEER();
  std::string japanese;
  // 100 copies of a three-byte sequence: 300 bytes of UTF-8.
  for (int i = 0; i < 100; ++i) japanese += "\xE6\x99\x82";
  std::string words;
  while (words.size() < 1000) words += "clock ";
  const std::string w30(30, 'w');
  const std::vector<std::string> subjects = {
      japanese,
      words + "end",
      w30 + std::string(60, ' ') + w30 + std::string(50, ' ') + w30,  // runs of blanks
      "end" + std::string(200, ' ') + "x  ",                          // a run beyond a line
      std::string(1000, 'x'),                  // one word, no blank to fold at
      "=?UTF-8?Q?looks_encoded?= and is not",  // never sent raw
      "Plain subject",
  };
  for (const std::string& subject : subjects) {
    host_.settings->SmtpSubject = subject;
    mail_->SendNotification("h", "192.0.2.7", false, "", 5, 0, platform::nowUtc());
  }
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), subjects.size()) << host_.All() << peer_->Log();
  for (size_t i = 0; i < subjects.size(); ++i) {
    SCOPED_TRACE(subjects[i].substr(0, 40));
    // Exact equality after decoding: folding may not lose or add blanks, including the runs of
    // blanks and the two trailing ones.
    EXPECT_EQ(mails[i].SubjectText, subjects[i]);
    ExpectShortLines(mails[i].Raw);
  }
  // A plain ASCII subject goes out as it is, not as an encoded word.
  EXPECT_EQ(mails.back().Header("Subject"), "Plain subject");
}

// No peer is started: each refusal has to happen before any connection, and the failure line at
// level 1 says which address was refused.
TEST_F(NotificationTest, AddressesThatAreNoAddressesAreReportedBeforeAnythingIsSent) {
  struct Case {
    std::string from, to, line;
  };
  const std::vector<Case> cases = {
      {"kelvane@example.test", "ops@example.test; boss",
       "Invalid recipient: 'ops@example.test; boss' is not a mail address"},
      {"Zeitdienst <kelvane>", "ops@example.test",
       "Invalid originator: 'Zeitdienst <kelvane>' is not a mail address"},
      {"kelvane@example.test", " , ", "Invalid recipient: No mail address is given"},
      {"\"unclosed <kelvane@example.test>", "ops@example.test",
       "Invalid originator: '\"unclosed <kelvane@example.test>' is not a mail address"},
  };
  for (const Case& c : cases) {
    // Cleared per case, so Lines(1) holds only this case's lines.
    host_.lines.clear();
    host_.settings->SmtpFrom = c.from;
    host_.settings->SuccessEmail = c.to;
    mail_->SendNotification("h", "192.0.2.7", false, "", 5, 0, platform::nowUtc());
    EXPECT_EQ(Lines(1), std::vector<std::string>{"ERR 127.0.0.1 Notification failed; " + c.line})
        << host_.All();
  }
}

TEST_F(NotificationTest, OneAddressRuleForEverySender) {
  // The table the SMTP sender's and the SMTP client component's tests run too.
  START_PEER();
  // The peer's list of messages grows over the whole loop, so this counts the mails accepted so
  // far; a refused case must leave it unchanged.
  size_t mails = 0;
  for (const mailtest::AddressRuleCase& c : mailtest::AddressRuleCases()) {
    SCOPED_TRACE(c.name);
    std::string to;
    // The case's addresses joined with ", " into one recipient setting.
    for (const std::string& a : c.to) to += (to.empty() ? "" : ", ") + a;
    host_.lines.clear();
    host_.settings->SuccessEmail = to;
    mail_->SendNotification("h", "192.0.2.7", false, "", 5, 0, platform::nowUtc());
    const auto received = peer_->Messages();
    if (c.envelope.empty()) {
      EXPECT_EQ(Lines(1), std::vector<std::string>{"ERR 127.0.0.1 Notification failed; Invalid "
                                                   "recipient: '" +
                                                   to + "' is not a mail address"})
          << host_.All();
      EXPECT_EQ(received.size(), mails);
      continue;
    }
    // A case with an envelope sends one more mail, whose RCPT TO addresses must equal that
    // envelope.
    ASSERT_EQ(received.size(), ++mails) << host_.All();
    EXPECT_EQ(received.back().RcptTos, c.envelope);
  }
}

// Counting the sends: the 200 refused broadcasts give one mail and hold back 199; the other text
// gives one; the two with the last flag false give one each; four in all.
TEST_F(NotificationTest, RefusedPeerPacketsGiveOneMailAnHourForEachText) {
  START_PEER();
  // 200 refused broadcasts: one mail; another text: one more; the scheduled cycle's own
  // errors keep their mail each.
  for (int i = 0; i < 200; ++i)
    mail_->SendNotification("peer", "192.0.2.9", true, "Packet refused: stratum 0", 0, 0,
                            platform::nowLocal(), true);
  mail_->SendNotification("peer", "192.0.2.9", true, "Packet refused: no reply", 0, 0,
                          platform::nowLocal(), true);
  for (int i = 0; i < 2; ++i)
    mail_->SendNotification("time.example.test", "192.0.2.7", true, "Packet refused: stratum 0", 0,
                            0, platform::nowLocal(), false);
  EXPECT_EQ(peer_->Messages().size(), 4u) << host_.All();
  const std::string held =
      "*** 127.0.0.1 Further error notifications for 'Packet refused: stratum 0' are held "
      "back; at most one goes out an hour";
  int heldLines = 0;
  // Adds one for each level 2 line equal to the hold-back notice; exactly one such line is
  // expected.
  for (const std::string& l : Lines(2)) heldLines += l == held;
  EXPECT_EQ(heldLines, 1);

  // The service sets the clock it runs on: a step back by two hours (a broadcast from a
  // sender that far behind) does not end the hour early.
  ASSERT_EQ(platform::adjustSystemTime(-2 * 3600 * 1000), 0);
  // Sent after the step back: the count stays at four, and this is the 200th send held back for
  // this text.
  mail_->SendNotification("peer", "192.0.2.9", true, "Packet refused: stratum 0", 0, 0,
                          platform::nowLocal(), true);
  EXPECT_EQ(peer_->Messages().size(), 4u) << host_.All();

  // An hour later the next one goes, and the log says how many were held back.
  stage_.passTimeMs(3600 * 1000 + 1000);
  // Cleared so that front() is the first line of this send, the held-back count.
  host_.lines.clear();
  mail_->SendNotification("peer", "192.0.2.9", true, "Packet refused: stratum 0", 0, 0,
                          platform::nowLocal(), true);
  EXPECT_EQ(peer_->Messages().size(), 5u);
  EXPECT_EQ(Lines(1).front(),
            "*** 127.0.0.1 200 error notifications for 'Packet refused: "
            "stratum 0' were held back in the last hour");
}

TEST_F(NotificationTest, ALocalYearBeyond9999StillMails) {
  START_PEER();
  platform::DateTimeParts p;
  p.year = 10001;
  p.month = 6;
  p.day = 1;
  // A UTC year of 10001; TearDown puts the clock back afterwards.
  ASSERT_EQ(platform::setSystemTimeUtc(platform::partsToUnixMs(p)), 0);
  mail_->SendNotification("h", "192.0.2.7", true, "Timeout", 5, 0, platform::nowLocal());
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), 1u) << host_.All();
  // The mail still goes out, without a Date header.
  EXPECT_EQ(mails[0].HeaderCount("Date"), 0);
  EXPECT_EQ(Lines(1).back(), "*** 127.0.0.1 Notification successfully sent");
}

TEST_F(NotificationTest, TheStopEndsAMailThatWaitsForItsServersName) {
  // In a network and mount namespace of the test's own, the name server is a socket that
  // never answers: the lookup would wait for the resolver's time-outs.
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no private network here";
  const std::string resolv = stage_.dir() + "/resolv.conf";
  std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:30 attempts:2\n";
  host_.settings->SmtpServer = "mail.example.test";
  // The namespaces are set up in a child process so the parent stays unchanged; gtest assertions
  // in the child would not reach the parent, so each outcome is an exit code.
  const pid_t pid = fork();
  if (pid == 0) {
    // Making every mount private first keeps the bind mount of resolv.conf from reaching the
    // namespace of the parent.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
        !kvtest::enterPrivateNetwork())
      _exit(2);
    // A UDP socket bound to port 53 that is never read: queries arrive and no answer ever comes,
    // so a lookup waits for the resolver's time-outs.
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
    // Sets the stop from a second thread 300 ms into the send, while the lookup is still waiting.
    std::thread stop([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      mail_->SetCancelled(true);
    });
    const auto start = std::chrono::steady_clock::now();
    mail_->SendNotification("h", "192.0.2.7", true, "Timeout", 5, 0, platform::nowLocal());
    const auto took = std::chrono::steady_clock::now() - start;
    stop.join();
    // A lookup the stop did not end waits for the resolver's time-out of 30 s; a third of it
    // is a margin no load of the machine fills.
    if (took > std::chrono::seconds(10)) _exit(4);
    // "cancelled" alone: no "host not found" of the lookup the stop ended.
    if (Lines(1) != std::vector<std::string>{"*** mail.example.test Notification failed; "
                                             "cancelled, the service is stopping"})
      _exit(5);
    // _exit ends the child without running atexit handlers or static destructors, so nothing of
    // the parent's state is flushed or torn down twice.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // The message maps each exit code of the child to its cause.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no namespace, 3: no port 53, 4: too slow, 5: log line";
}

// The same UTF-8 subject and a UTF-8 template for both the success and the error mail; the
// template's field must be replaced by the server name, and its 100-character line needs a soft
// break.
TEST_F(NotificationTest, Utf8SubjectAndTemplateArriveReadable) {
  START_PEER();
  const std::string subject =
      "Gr\xc3\xb6\xc3\x9f"
      "e \xe2\x9c\x93 \xce\xa7\xcf\x81\xcf\x8c\xce\xbd\xce\xbf\xcf\x82 "
      "\xe6\x99\x82\xe5\x88\xbb \xf0\x9f\x95\x92";
  const std::string line =
      "Gr\xc3\xbc\xc3\x9f"
      "e \xe2\x80\x94 \xe6\x99\x82\xe5\x88\xbb \xf0\x9f\x91\x8d";
  host_.settings->SmtpSubject = subject;
  for (const bool error : {false, true}) {
    SCOPED_TRACE(error ? "error mail" : "success mail");
    const std::string file = stage_.dir() + (error ? "/utf8-error.txt" : "/utf8-success.txt");
    std::ofstream(file, std::ios::binary)
        << (line + " <%%server_name%%>\r\n" + std::string(100, 'x') + "\r\n");
    (error ? host_.settings->SmtpErrorTemplate : host_.settings->SmtpSuccessTemplate) = file;
    mail_->SendNotification("time.example.test", "192.0.2.7", error, "", 1, 0, platform::nowUtc());
  }
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), 2u) << host_.All() << peer_->Log();
  std::set<std::string> ids;
  for (const auto& m : mails) {
    EXPECT_EQ(m.SubjectText, subject) << m.Header("Subject");
    EXPECT_EQ(m.BodyText, line + " time.example.test\r\n" + std::string(100, 'x') + "\r\n")
        << m.Raw;
    EXPECT_TRUE(m.Defects.empty());
    // Nothing 8-bit on the wire: the subject as encoded words, the body quoted-printable.
    for (unsigned char c : m.Raw) EXPECT_LT(c, 0x80);
    ids.insert(m.Header("Message-ID"));
  }
  EXPECT_EQ(ids.size(), 2u);  // each mail its own
}

TEST_F(NotificationTest, AuthenticatedMailNeverLogsThePassword) {
  // The peer demands LOGIN with this user and password.
  START_PEER("--user", "clock", "--password", "Pa55 word", "--mechanisms", "LOGIN");
  TAKelvaneSettings& s = *host_.settings;
  s.Flags.set(fSmtpAuth);
  s.SmtpLogin = "clock";
  s.SmtpPassword = "Pa55 word";
  mail_->SendNotification("h", "192.0.2.7", false, "", 1, 0, platform::nowUtc());
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), 1u) << host_.All() << peer_->Log();
  EXPECT_EQ(mails[0].Login, "clock");
  const std::string log = host_.All();
  EXPECT_NE(log.find("[-->] EHLO "), std::string::npos) << log;
  EXPECT_NE(log.find("[-->] AUTH LOGIN"), std::string::npos) << log;
  // The password's exchange shows in the log only as "****".
  EXPECT_NE(log.find("[-->] ****"), std::string::npos) << log;
  // Neither the password nor its Base64 form, which LOGIN sends, appears anywhere in the log.
  for (const std::string& secret : {std::string("Pa55 word"), Base64("Pa55 word")})
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  // After the send the sender's password is empty, so it is not kept in memory between mails.
  EXPECT_EQ(mail_->MailSender.Password(), "");
}

TEST_F(NotificationTest, CramMd5WithTheServicesOwnAnswer) {
  // The peer offers CRAM-MD5 before LOGIN; the session must use CRAM-MD5, answered with the
  // service's own digest.
  START_PEER("--user", "clock", "--password", "tanstaaf", "--mechanisms", "CRAM-MD5 LOGIN");
  TAKelvaneSettings& s = *host_.settings;
  s.Flags.set(fSmtpAuth);
  s.SmtpLogin = "clock";
  s.SmtpPassword = "tanstaaf";
  mail_->SendNotification("h", "192.0.2.7", false, "", 1, 0, platform::nowUtc());
  ASSERT_EQ(peer_->Messages().size(), 1u) << host_.All() << peer_->Log();
  EXPECT_EQ(mail_->MailSender.AuthMethod(), saCramMd5);
}

// The authentication flag is set but no login is given: the session sends EHLO and no AUTH
// command, and the mail is still accepted.
TEST_F(NotificationTest, AuthenticationWithoutLoginGoesWithout) {
  START_PEER();
  host_.settings->Flags.set(fSmtpAuth);
  mail_->SendNotification("h", "192.0.2.7", false, "", 1, 0, platform::nowUtc());
  ASSERT_EQ(peer_->Messages().size(), 1u) << host_.All();
  EXPECT_NE(host_.All().find("[-->] EHLO "), std::string::npos);
  EXPECT_EQ(host_.All().find("[-->] AUTH"), std::string::npos);
}

TEST_F(NotificationTest, RefusedMailIsLoggedTwiceAndTheFileRemoved) {
  // The peer demands PLAIN and the password set here is wrong, so the server refuses with 535.
  START_PEER("--user", "clock", "--password", "right", "--mechanisms", "PLAIN");
  TAKelvaneSettings& s = *host_.settings;
  s.Flags.set(fSmtpAuth);
  s.SmtpLogin = "clock";
  s.SmtpPassword = "wrong";
  mail_->SendNotification("h", "192.0.2.7", true, "Timeout", 1, 0, platform::nowUtc());
  EXPECT_TRUE(peer_->Messages().empty());
  // The sender's own error line (topic "ERROR", cut to "ERR" by the log), then the outcome;
  // both with the server's reply code.
  EXPECT_EQ(
      Lines(1),
      (std::vector<std::string>{
          "ERROR 127.0.0.1 535 5.7.8 Authentication credentials invalid",
          "*** 127.0.0.1 Notification failed; 535 5.7.8 Authentication credentials invalid"}));
  EXPECT_TRUE(ProgramFolderFiles().empty());
  // The PLAIN blob is "clock", NUL, "clock", NUL, "wrong": 5 + 1 + 5 + 1 + 5 = 17 bytes; the
  // length is given because the NULs would end a C string early.
  EXPECT_EQ(host_.All().find(Base64(std::string("clock\0clock\0wrong", 17))), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// STARTTLS, in a private network with a certificate authority of the test's own

namespace {

// The STARTTLS tests run in a private network entered before the base SetUp, so the peer, the
// relay and the mail all live there. The server is named "localhost", the name certificates are
// checked against, and the login is always required.
class NotificationTlsTest : public NotificationTest {
 protected:
  void SetUp() override {
    if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no private network here";
    ASSERT_TRUE(kvtest::enterPrivateNetwork());
    NotificationTest::SetUp();
    ca_ = std::make_unique<mailtest::TestCa>(stage_.dir());
    // Without openssl able to issue certificates there is nothing to test, so the test is skipped.
    if (!ca_->Ok()) GTEST_SKIP() << "openssl cannot make certificates here";
    // The test's own authority is trusted; the "stranger" authority below is not.
    ca_->Trust();
    TAKelvaneSettings& s = *host_.settings;
    s.SmtpServer = "localhost";
    s.Flags.set(fSmtpAuth);
    s.SmtpLogin = "clock";
    s.SmtpPassword = "Pa55 word";
  }
  // aiosmtpd offering STARTTLS with a certificate for Name (signed by Ca), demanding
  // authentication; the mail goes through a relay that keeps what the client sent.
  void StartTlsPeer(mailtest::TestCa& Ca, const std::string& Name) {
    std::string key, cert;
    ASSERT_TRUE(Ca.Issue(Name, &key, &cert));
    START_PEER("--user", "clock", "--password", "Pa55 word", "--mechanisms", "PLAIN LOGIN",
               "--tls-cert", cert, "--tls-key", key);
    relay_ = std::make_unique<mailtest::CapturingRelay>();
    ASSERT_TRUE(relay_->Start(peer_->Port()));
    host_.settings->SmtpPort = relay_->Port();
  }

  std::unique_ptr<mailtest::TestCa> ca_;
  std::unique_ptr<mailtest::CapturingRelay> relay_;
};

TEST_F(NotificationTlsTest, StartTlsBeforeThePassword) {
  StartTlsPeer(*ca_, "localhost");
  mail_->SendNotification("h", "192.0.2.7", false, "", 1, 0, platform::nowUtc());
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), 1u) << host_.All() << peer_->Log();
  EXPECT_TRUE(mails[0].Tls);
  EXPECT_EQ(mails[0].Login, "clock");
  EXPECT_EQ(Lines(1), std::vector<std::string>{"*** localhost Notification successfully sent"});
  // What crossed the wire in the clear: the greeting up to STARTTLS, then only TLS.
  const std::string wire = relay_->FromClient();
  EXPECT_NE(wire.find("STARTTLS\r\n"), std::string::npos) << wire;
  // The PLAIN blob is 5 + 1 + 5 + 1 + 9 = 21 bytes. After STARTTLS everything is encrypted, so
  // none of these texts may be found among the bytes on the wire.
  for (const std::string& plain : {std::string("Pa55 word"), Base64("Pa55 word"),
                                   Base64(std::string("clock\0clock\0Pa55 word", 21)),
                                   std::string("AUTH"), std::string("MAIL FROM")})
    EXPECT_EQ(wire.find(plain), std::string::npos) << plain;
}

TEST_F(NotificationTlsTest, UntrustedCertificateEndsTheSessionWithAClearLogLine) {
  // A second authority with a folder of its own, never trusted.
  mailtest::TestCa stranger(stage_.dir() + "/stranger");  // not trusted
  const struct {
    const char* what;
    mailtest::TestCa* ca;
    const char* name;
    const char* reason;
  } cases[] = {{"a certificate for another name", ca_.get(), "other.kelvane.test", "mismatch"},
               {"a certificate of an unknown authority", &stranger, "localhost", "issuer"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_.lines.clear();
    // Each case starts a new peer and relay; StartPeer destroys the previous peer first.
    StartTlsPeer(*c.ca, c.name);
    mail_->SendNotification("h", "192.0.2.7", false, "", 1, 0, platform::nowUtc());
    EXPECT_TRUE(peer_->Messages().empty());
    const std::vector<std::string> errors = Lines(1);
    // Exactly two level 1 lines: the refusal that names the reason, then the failed outcome.
    ASSERT_EQ(errors.size(), 2u) << host_.All() << peer_->Log();
    // rfind(prefix, 0) == 0 checks that the line starts with prefix.
    EXPECT_EQ(errors[0].rfind("ERROR localhost certificate of 'localhost' refused: ", 0), 0u)
        << host_.All();
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1].rfind("*** localhost Notification failed; certificate of 'localhost'", 0),
              0u)
        << errors[1];
    // After STARTTLS only the handshake: no password, no command, no mail.
    const std::string wire = relay_->FromClient();
    const size_t tls = wire.find("STARTTLS\r\n");
    ASSERT_NE(tls, std::string::npos) << wire;
    for (const std::string& plain : {std::string("Pa55 word"), Base64("Pa55 word"),
                                     std::string("AUTH"), std::string("MAIL FROM")})
      EXPECT_EQ(wire.find(plain), std::string::npos) << plain;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Names and addresses of the server, in a network and names of the test's own

namespace {

using mailtest::InPrivateNetwork;

}  // namespace

TEST_F(NotificationTest, EveryAddressOfTheServersNameIsTried) {
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no private network here";
  if (mailtest::PythonWithAiosmtpd().empty()) GTEST_SKIP() << "aiosmtpd is not installed";
  // Nothing listens on 127.0.0.9; the server is on 127.0.0.5. Either may come first.
  const std::vector<std::string> orders = {
      "127.0.0.9 mail.kelvane.test\n127.0.0.5 mail.kelvane.test\n",
      "127.0.0.5 mail.kelvane.test\n127.0.0.9 mail.kelvane.test\n"};
  for (const std::string& hosts : orders) {
    SCOPED_TRACE(hosts);
    ++peers_;  // each child's server a folder of its own
    // The lambda runs in a child with this hosts file and resolver; its return value comes back as
    // the code, and 90 and up mean the namespace could not be made.
    const int code = InPrivateNetwork(
        stage_.dir(), "127.0.0.1 localhost\n" + hosts, "nameserver 127.0.0.1\n", [&] {
          if (!StartPeer({"--host", "127.0.0.5"})) return 80;
          host_.settings->SmtpServer = "mail.kelvane.test";
          mail_->SendNotification("h", "192.0.2.7", false, "", 5, 0, platform::nowUtc());
          const size_t mails = peer_->Messages().size();
          // The peer is stopped inside the child, before it returns.
          peer_.reset();
          if (mails != 1) return 1;
          if (Lines(1) !=
              std::vector<std::string>{"*** mail.kelvane.test Notification successfully "
                                       "sent"}) {
            // The child's log reaches the parent only through standard error, so it is printed
            // there before the failure code.
            std::fprintf(stderr, "%s", host_.All().c_str());
            return 2;
          }
          return 0;
        });
    EXPECT_EQ(code, 0) << "1: no mail, 2: log lines, 80: no peer, 90 and up: no namespace";
  }
}

TEST_F(NotificationTest, ANumericServerIsUsedWithoutAskingANameServer) {
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no private network here";
  if (mailtest::PythonWithAiosmtpd().empty()) GTEST_SKIP() << "aiosmtpd is not installed";
  // The only name server never answers: any question to it would hold the mail 10 s.
  const int code = InPrivateNetwork(
      stage_.dir(), "127.0.0.1 localhost\n", "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n",
      [&] {
        // A name server that takes queries and never answers, as in the stop test: any lookup
        // would wait 5 s per attempt.
        const int silent = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 81;
        if (!StartPeer({"--host", "127.0.0.7"})) return 80;
        host_.settings->SmtpServer = "127.0.0.7";
        const auto start = std::chrono::steady_clock::now();
        mail_->SendNotification("h", "192.0.2.7", false, "", 5, 0, platform::nowUtc());
        const auto took = std::chrono::steady_clock::now() - start;
        const size_t mails = peer_->Messages().size();
        peer_.reset();
        if (mails != 1) return 1;
        // More than 3 seconds means the numeric server was sent to the name server, since one
        // unanswered query alone takes 5.
        if (took > std::chrono::seconds(3)) return 2;
        return 0;
      });
  EXPECT_EQ(code, 0) << "1: no mail, 2: a name server was asked, 80, 81: no peer, 90 and up: no "
                        "namespace";
}
