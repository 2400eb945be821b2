// The service mails its results: a success and a failure handed to the service's result
// handling go out as a success and an error mail to a real SMTP server (aiosmtpd), with the
// settings as another program saved them (the password stored encrypted) and the shipped
// templates; the client log tells the outcome and never the password.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "components/mail/ABase64.h"
#include "kelvane_version.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "service/ClockAdjust.h"
#include "service/KelvaneServ.h"
#include "settings/data.h"
#include "tests/components/mailtransport/mail_peers.h"
#include "tests/harness/harness.h"

namespace fs = std::filesystem;

namespace {

class ServiceMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::resetSystemClock();
    if (mailtest::PythonWithAiosmtpd().empty()) GTEST_SKIP() << "aiosmtpd is not installed";
    peer_ = std::make_unique<mailtest::SmtpPeer>(stage_.dir() + "/peer");
    ASSERT_TRUE(peer_->Start(
        {"--user", "clock", "--password", kPassword, "--mechanisms", "CRAM-MD5 LOGIN PLAIN"}))
        << peer_->Log();

    // The installation folder with the shipped templates, in a folder spelt otherwise.
    fs::create_directories(stage_.dir() + "/config");
    for (const char* name : {"NotifySuccess.txt", "NotifyError.txt"})
      fs::copy_file(kvtest::sourceDir() + "/data/config/" + name, stage_.dir() + "/config/" + name);
    logDir_ = stage_.dir() + "/Log";
    {
      platform::Registry reg(platform::Hive::LocalMachine);
      ASSERT_TRUE(reg.openKey(SettingsKey, true));
      reg.writeString("InstallPath", stage_.dir());
    }
    TAKelvaneSettings s;
    s.Load();
    s.LogPath = logDir_;
    for (TAKelvaneFlag f : {fLogMode, fLogClientError, fLogClientRequest, fLogClientDetail,
                            fSuccessEmail, fErrorEmail, fSmtpAuth})
      s.Flags.set(f);
    s.Flags.reset(fSyncClock);
    s.SmtpServer = "127.0.0.1";
    s.SmtpPort = peer_->Port();
    s.SmtpLogin = "clock";
    s.SmtpPassword = kPassword;
    s.SmtpFrom = "kelvane@example.test";
    s.SmtpSubject = "Clock report";
    s.SuccessEmail = "ops@example.test";
    s.ErrorEmail = "alarm@example.test";
    s.SmtpSuccessTemplate.clear();  // the defaults below the installation folder
    s.SmtpErrorTemplate.clear();
    ASSERT_TRUE(s.Save());
  }
  void TearDown() override { platform::resetSystemClock(); }

  std::string ClientLog() {
    std::string all;
    if (!fs::exists(logDir_)) return all;
    for (const auto& e : fs::directory_iterator(logDir_))
      if (e.path().filename().string()[0] == 'c') all += mailtest::ReadFile(e.path());
    return all;
  }

  static constexpr const char* kPassword = "n0t in the log";
  kvtest::Stage stage_;
  std::unique_ptr<mailtest::SmtpPeer> peer_;
  std::string logDir_;
};

}  // namespace

TEST_F(ServiceMailTest, SuccessAndFailureResultsAreMailed) {
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Prepare());
  ASSERT_EQ(svc.Settings()->SmtpPassword, kPassword);

  TKelvaneSyncResult ok;
  ok.DateTime = platform::nowUtc();
  ok.HostName = "time.example.test";
  ok.HostAddr = "192.0.2.7";
  ok.Mode = 1;
  svc.HandleDateTime(ok);

  TKelvaneSyncResult failed;
  failed.DateTime = platform::nowLocal();
  failed.HostName = "time.example.test";
  failed.HostAddr = "192.0.2.7";
  failed.Mode = 1;
  failed.ErrorCode = 4;
  failed.ErrorText = "Timeout";
  svc.HandleDateTime(failed);

  ASSERT_TRUE(svc.WaitNotices(std::chrono::seconds(30)));
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), 2u) << ClientLog() << peer_->Log();
  EXPECT_EQ(mails[0].RcptTos, std::vector<std::string>{"ops@example.test"});
  EXPECT_EQ(mails[1].RcptTos, std::vector<std::string>{"alarm@example.test"});
  for (const auto& m : mails) {
    EXPECT_EQ(m.Login, "clock");
    EXPECT_EQ(m.Header("Subject"), "Clock report");
    EXPECT_EQ(m.Header("X-Mailer"), "Kelvane (v" KELVANE_VERSION ")");
    EXPECT_NE(m.Body.find("Time server:       time.example.test (192.0.2.7)\r\n"),
              std::string::npos)
        << m.Body;
    EXPECT_NE(m.Body.find("Protocol:          Time TCP\r\n"), std::string::npos);
  }
  EXPECT_NE(mails[0].Body.find("Kelvane has synchronized"), std::string::npos);
  EXPECT_NE(mails[1].Body.find("Error:             Timeout\r\n"), std::string::npos);
  // The failure carries the difference of the success before it.
  const std::string diff = std::to_string(svc.ClockStatus().Diff) + " ms\r\n";
  EXPECT_NE(mails[1].Body.find("Last difference:   " + diff), std::string::npos) << mails[1].Body;

  const std::string log = ClientLog();
  EXPECT_NE(log.find("Sending success notification to 'ops@example.test'"), std::string::npos);
  EXPECT_NE(log.find("Sending error notification to 'alarm@example.test'"), std::string::npos);
  size_t sent = 0;
  for (size_t p = log.find("Notification successfully sent"); p != std::string::npos;
       p = log.find("Notification successfully sent", p + 1))
    ++sent;
  EXPECT_EQ(sent, 2u) << log;
  EXPECT_NE(log.find("SMTP"), std::string::npos);
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  const std::string pw = kPassword;
  const std::string b64 = EncodeBase64(pw, static_cast<int>(pw.size()));
  EXPECT_EQ(log.find(b64.substr(0, b64.find('\r'))), std::string::npos);
}

TEST_F(ServiceMailTest, NoMailWhenTheFlagsAreOff) {
  TAKelvaneSettings s;
  s.Load();
  s.Flags.reset(fSuccessEmail);
  s.Flags.reset(fErrorEmail);
  ASSERT_TRUE(s.Save());
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Prepare());
  TKelvaneSyncResult ok;
  ok.DateTime = platform::nowUtc();
  ok.HostName = "h";
  ok.HostAddr = "192.0.2.7";
  svc.HandleDateTime(ok);
  TKelvaneSyncResult failed = ok;
  failed.ErrorCode = 3;
  failed.ErrorText = "Connection refused";
  svc.HandleDateTime(failed);
  ASSERT_TRUE(svc.WaitNotices(std::chrono::seconds(30)));
  EXPECT_TRUE(peer_->Messages().empty());
  EXPECT_EQ(ClientLog().find("notification"), std::string::npos);
}

TEST_F(ServiceMailTest, Utf8SubjectAndTemplatesArriveReadable) {
  // The subject as the settings store it, the templates as a user writes them: UTF-8.
  const std::string subject =
      "Uhrzeit gepr\xc3\xbc"
      "ft \xe2\x9c\x93 \xce\xa7\xcf\x81\xcf\x8c\xce\xbd\xce\xbf\xcf\x82 "
      "\xe6\x99\x82\xe5\x88\xbb \xf0\x9f\x95\x92";
  const std::string success =
      "Gr\xc3\xbc\xc3\x9f"
      "e \xe2\x80\x94 <%%server_name%%> \xf0\x9f\x91\x8d\r\n";
  const std::string error = "Fehler \xe2\x9c\x97 <%%error_text%%> \xe6\x99\x82\xe5\x88\xbb\r\n";
  std::ofstream(stage_.dir() + "/config/NotifySuccess.txt", std::ios::binary | std::ios::trunc)
      << success;
  std::ofstream(stage_.dir() + "/config/NotifyError.txt", std::ios::binary | std::ios::trunc)
      << error;
  {
    TAKelvaneSettings s;
    s.Load();
    s.SmtpSubject = subject;
    ASSERT_TRUE(s.Save());
  }
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Prepare());
  ASSERT_EQ(svc.Settings()->SmtpSubject, subject);

  TKelvaneSyncResult ok;
  ok.DateTime = platform::nowUtc();
  ok.HostName = "time.example.test";
  ok.HostAddr = "192.0.2.7";
  ok.Mode = 1;
  svc.HandleDateTime(ok);
  TKelvaneSyncResult failed = ok;
  failed.DateTime = platform::nowLocal();
  failed.ErrorCode = 4;
  failed.ErrorText =
      "Zeit\xc3\xbc"
      "berschreitung";
  svc.HandleDateTime(failed);

  ASSERT_TRUE(svc.WaitNotices(std::chrono::seconds(30)));
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), 2u) << ClientLog() << peer_->Log();
  // python's email package reads subject and body back exactly.
  EXPECT_EQ(mails[0].SubjectText, subject) << mails[0].Header("Subject");
  EXPECT_EQ(mails[1].SubjectText, subject);
  EXPECT_EQ(mails[0].BodyText,
            "Gr\xc3\xbc\xc3\x9f"
            "e \xe2\x80\x94 time.example.test \xf0\x9f\x91\x8d\r\n");
  EXPECT_EQ(mails[1].BodyText,
            "Fehler \xe2\x9c\x97 Zeit\xc3\xbc"
            "berschreitung \xe6\x99\x82\xe5\x88\xbb\r\n");
  for (const auto& m : mails) {
    EXPECT_EQ(m.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(m.Header("Message-ID").empty());
    EXPECT_TRUE(m.Defects.empty());
  }
  EXPECT_NE(mails[0].Header("Message-ID"), mails[1].Header("Message-ID"));
}
