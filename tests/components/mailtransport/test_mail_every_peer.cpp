// The mail transports against every misbehaving peer: the SMTP client and the POP3 client in
// the one mode they run in (the others are refused where they are set), and the SMTP sender,
// which blocks its caller. Each ends within the time a reply has, saying why.
#include <gtest/gtest.h>

#include <filesystem>

#include "components/mailtransport/APop3Client.h"
#include "components/mailtransport/ASmtpClient.h"
#include "components/mailtransport/ASmtpSender.h"
#include "tests/harness/harness.h"
#include "tests/harness/peer_table.h"

namespace {

using kvtest::Misbehaviour;

// What a reply that never ends must say, by peer: a silent or trickling server runs out of
// the reply's time, a flood out of its size.
std::string Cause(Misbehaviour how) {
  switch (how) {
    case Misbehaviour::Silent:
    case Misbehaviour::Trickle:
      return "did not answer within";
    case Misbehaviour::CloseMidAnswer:
      return "closed|connection";
    case Misbehaviour::Flood:
      return "too long";
    case Misbehaviour::Refuse:
      return "refused";
  }
  return "?";
}

// A greeting line that never ends: a trickle of it outlasts a reply's time, a flood of it
// its size.
std::string EndlessLine(const std::string& start) {
  return start + std::string(400, 'x');
}

using Runner =
    std::function<void(const std::string&, int, kvtest::RowEnd&, kvtest::PeerClock::time_point)>;

std::vector<kvtest::PeerRow> Rows(const std::string& component, const std::string& answer,
                                  std::chrono::milliseconds bound, const Runner& run) {
  std::vector<kvtest::PeerRow> rows;
  for (const auto& peer : kvtest::EveryPeer(answer, false)) {
    kvtest::PeerRow row;
    row.Component = component;
    row.Mode = component == "SMTP sender" ? "blocking" : "thread";
    row.Peer = peer;
    row.Bound = bound;
    row.Cause = Cause(peer.How);
    row.Run = run;
    rows.push_back(row);
  }
  return rows;
}

TEST(MailEveryPeer, SmtpClientEndsWithinAReplysTime) {
  kvtest::RunPeerTable(Rows("SMTP client", EndlessLine("220-mail.example.test "),
                            std::chrono::milliseconds(smtp::kReplyTotalMs),
                            [](const std::string& address, int port, kvtest::RowEnd& end,
                               kvtest::PeerClock::time_point giveUp) {
                              TASmtpClient c;
                              c.SetAddress(address);
                              c.SetPort(port);
                              c.Socket().SetTimeout(2000);
                              c.OnError = [&end](TASmtpClient*, TASmtpClientError,
                                                 const std::string& text) { end.Set(text); };
                              c.OnSuccess = [&end](TASmtpClient*) { end.Set("success"); };
                              c.OnDisconnect = [&end](TASmtpClient*) { end.Set("disconnected"); };
                              if (!c.Quit()) end.Set("not started");
                              end.Wait(giveUp);
                            }));
}

TEST(MailEveryPeer, SmtpSenderEndsWithinAReplysTime) {
  kvtest::RunPeerTable(Rows(
      "SMTP sender", EndlessLine("220-mail.example.test "),
      std::chrono::milliseconds(smtp::kReplyTotalMs),
      [](const std::string& address, int port, kvtest::RowEnd& end, kvtest::PeerClock::time_point) {
        TASmtpSender s;
        s.SetAddress(address);
        s.SetPort(port);
        s.OnError = [&end](TASmtpSender*, TASmtpClientError, const std::string& text) {
          end.Set(text);
        };
        if (s.SendMessage("Subject: x\r\n\r\nbody\r\n", "a@example.test", {"b@example.test"}))
          end.Set("delivered");
        end.Set("returned");  // a failure without a word says only this
      }));
}

TEST(MailEveryPeer, Pop3ClientEndsWithinAReplysTime) {
  kvtest::Stage stage;
  kvtest::RunPeerTable(
      Rows("POP3 client", EndlessLine("+OK pop.example.test "),
           std::chrono::milliseconds(smtp::kReplyTotalMs),
           [dir = stage.dir()](const std::string& address, int port, kvtest::RowEnd& end,
                               kvtest::PeerClock::time_point giveUp) {
             TAPop3Client c;
             c.SetAddress(address);
             c.SetPort(port);
             c.SetUserName("user");
             c.SetPassword("password");
             c.SetDataDirectory(dir);
             c.SetTempDirectory(dir);
             c.Socket().SetTimeout(2000);
             c.OnError = [&end](TAPop3Client*, TAPop3ClientError, const std::string& text) {
               end.Set(text);
             };
             c.OnDisconnect = [&end](TAPop3Client*) { end.Set("disconnected"); };
             if (!c.Login()) end.Set("not started");
             end.Wait(giveUp);
           }));
}

// The event-driven clients run their socket thread-blocking only: the other modes are
// refused where they are set, on the client and on its socket alike, and the mode stays.
TEST(MailEveryPeer, ModesTheClientsCannotRunAreRefused) {
  TASmtpClient smtp;
  TAPop3Client pop3;
  for (TARunningMode mode : {rmNonBlocking, rmBlocking}) {
    SCOPED_TRACE(int(mode));
    EXPECT_FALSE(smtp.SetMode(mode));
    EXPECT_FALSE(smtp.Socket().SetMode(mode));
    EXPECT_FALSE(pop3.SetMode(mode));
    EXPECT_FALSE(pop3.Socket().SetMode(mode));
    EXPECT_EQ(smtp.Mode(), rmThreadBlocking);
    EXPECT_EQ(pop3.Mode(), rmThreadBlocking);
    EXPECT_EQ(pop3.Socket().LastError(), EINVAL);
  }
  EXPECT_TRUE(smtp.SetMode(rmThreadBlocking));
  EXPECT_TRUE(pop3.SetMode(rmThreadBlocking));
}

}  // namespace
