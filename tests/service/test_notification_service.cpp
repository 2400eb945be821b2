// The service mails its results: a success and a failure handed to the service's result
// handling go out as a success and an error mail to a real SMTP server (aiosmtpd), with the
// settings as another program saved them (the password stored encrypted) and the shipped
// templates; the client log tells the outcome and never the password. Every result has its
// word (an untrusted answer an error mail, an answer only recorded a mail that says so),
// every accepted recipient gets the mail, the password never crosses a network in the
// clear, the originator is one mailbox, and a clock beyond year 9999 still mails.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "components/mail/ABase64.h"
#include "kelvane_version.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "service/KelvaneService.h"
#include "service/sync/ClockAdjust.h"
#include "settings/AKelvaneSettings.h"
#include "tests/components/mailtransport/mail_peers.h"
#include "tests/components/mailtransport/mail_tls.h"
#include "tests/harness/harness.h"
#include "tests/harness/text_shape.h"

namespace fs = std::filesystem;

namespace {

class ServiceMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::resetSystemClock();
    Configure({});
  }
  // Starts aiosmtpd (demanding the login, with Options besides) and saves the settings that
  // send to it; may be called again for another server.
  void Configure(const std::vector<std::string>& Options) {
    if (mailtest::PythonWithAiosmtpd().empty()) GTEST_SKIP() << "aiosmtpd is not installed";
    peer_ = std::make_unique<mailtest::SmtpPeer>(stage_.dir() + "/peer" + std::to_string(++peers_));
    std::vector<std::string> options = {"--user",  "clock",        "--password",
                                        kPassword, "--mechanisms", "CRAM-MD5 LOGIN PLAIN"};
    options.insert(options.end(), Options.begin(), Options.end());
    ASSERT_TRUE(peer_->Start(options)) << peer_->Log();

    // The installation folder with the shipped templates, in a folder spelt otherwise.
    fs::create_directories(stage_.dir() + "/config");
    for (const char* name : {"NotifySuccess.txt", "NotifyError.txt"})
      fs::copy_file(kvtest::sourceDir() + "/data/config/" + name, stage_.dir() + "/config/" + name,
                    fs::copy_options::overwrite_existing);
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

  // Changes the saved settings.
  template <class F>
  void Change(F f) {
    TAKelvaneSettings s;
    s.Load();
    f(s);
    ASSERT_TRUE(s.Save());
  }
  static TKelvaneSyncResult Success(int64_t AheadMs = 0) {
    TKelvaneSyncResult ok;
    ok.DateTime = platform::unixMsToDateTime(platform::nowUtcMs() + AheadMs);
    ok.HostName = "time.example.test";
    ok.HostAddr = "192.0.2.7";
    ok.Mode = 1;
    return ok;
  }
  static TKelvaneSyncResult Failure() {
    TKelvaneSyncResult failed = Success();
    failed.DateTime = platform::nowLocal();
    failed.ErrorCode = 4;
    failed.ErrorText = "Timeout";
    return failed;
  }
  // Hands the results to a service of the saved settings and waits for its mails.
  void Run(const std::vector<TKelvaneSyncResult>& Results) {
    TKelvaneService svc(nullptr);
    ASSERT_TRUE(svc.Prepare());
    for (const TKelvaneSyncResult& r : Results) svc.HandleDateTime(r);
    ASSERT_TRUE(svc.WaitNotices(std::chrono::seconds(60)));
  }

  std::string ClientLog() { return kvtest::readLogFiles(logDir_, "c"); }

  static constexpr const char* kPassword = "n0t in the log";
  kvtest::Stage stage_;
  std::unique_ptr<mailtest::SmtpPeer> peer_;
  int peers_ = 0;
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
  // Clock setting is off: the answer was recorded, and the mail says so.
  EXPECT_EQ(mails[0].Body.find("Kelvane has synchronized"), std::string::npos) << mails[0].Body;
  EXPECT_NE(mails[0].Body.find("left the clock alone: clock setting is off."), std::string::npos)
      << mails[0].Body;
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

TEST_F(ServiceMailTest, AServerStoredWithBlanksRoundItIsReachedAllTheSame) {
  // Earlier versions of the settings dialog stored the server as typed; the service of this
  // one mails through a hive they wrote.
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeString("SmtpHost", " 127.0.0.1\t ");
  }
  Run({Success()});
  EXPECT_EQ(peer_->Messages().size(), 1u) << ClientLog();
  EXPECT_NE(ClientLog().find("Notification successfully sent"), std::string::npos) << ClientLog();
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
    s.Flags.set(fSyncClock);  // a template of its own, for a clock that is set
    ASSERT_TRUE(s.Save());
  }
  TKelvaneService svc(nullptr);
  ASSERT_TRUE(svc.Prepare());
  ASSERT_EQ(svc.Settings()->SmtpSubject, subject);

  // Far enough off that the clock is set.
  TKelvaneSyncResult ok = Success(30000);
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

// ---------------------------------------------------------------------------------------
// A word for every result

TEST_F(ServiceMailTest, AnAnswerBeyondTheMaximumSendsTheErrorMail) {
  Change([](TAKelvaneSettings& s) {
    s.Flags.set(fSyncClock);
    s.SyncMaxDiff = 60000;
  });
  // An hour off: not trusted, nothing set; both kinds of mail are on, and the error mail goes.
  Run({Success(3600 * 1000)});
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), 1u) << ClientLog();
  EXPECT_EQ(mails[0].RcptTos, std::vector<std::string>{"alarm@example.test"});
  const auto m = kvtest::matchShape(
      mails[0].Body, "Error:{ }difference {n} ms is beyond the maximum, the clock was not set\r\n",
      kvtest::ShapeAt::Anywhere);
  ASSERT_TRUE(m) << mails[0].Body;
  EXPECT_NEAR(std::stoll(m->at(0)), 3600 * 1000, 5000);
}

TEST_F(ServiceMailTest, UnsolicitedAnswersBeyondTheMaximumMailOnceAnHour) {
  Change([](TAKelvaneSettings& s) {
    s.Flags.set(fSyncClock).set(fClientMulticast);
    s.SyncMaxDiff = 60000;
  });
  // Broadcasts an hour off, each with a difference of its own: one mail, the rest held back.
  std::vector<TKelvaneSyncResult> results;
  for (int i = 0; i < 5; ++i) {
    TKelvaneSyncResult r = Success(3600 * 1000 + i * 1000);
    r.Unsolicited = r.Broadcast = true;
    results.push_back(r);
  }
  Run(results);
  EXPECT_EQ(peer_->Messages().size(), 1u) << ClientLog();
  EXPECT_NE(ClientLog().find("are held back; at most one goes out an hour"), std::string::npos);
}

// A broadcast held back by the gap between steps from broadcasts mails the reason the log
// gives, and broadcasts held back behind and ahead of the clock are one kind of error.
TEST_F(ServiceMailTest, BroadcastsHeldBackByTheStepGapMailTheirReasonOnce) {
  Change([](TAKelvaneSettings& s) {
    s.Flags.set(fSyncClock).set(fClientMulticast).reset(fSyncApprox).reset(fSuccessEmail);
    s.SyncMaxDiff = 600000;
    s.SyncMinDiff = 500;
    s.MulticastInterval = 60;
  });
  std::vector<TKelvaneSyncResult> results;
  for (int64_t ahead : {6000, -6000, 20000}) {
    TKelvaneSyncResult r = Success(ahead);
    r.Unsolicited = r.Broadcast = true;
    results.push_back(r);
  }
  Run(results);
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), 1u) << ClientLog();
  EXPECT_TRUE(kvtest::matchShape(mails[0].Body,
                                 "Error:{ }difference -{n} ms from a broadcast, the clock was not "
                                 "set: broadcasts set it once in 60 s\r\n",
                                 kvtest::ShapeAt::Anywhere))
      << mails[0].Body;
  EXPECT_EQ(mails[0].Body.find("beyond the maximum"), std::string::npos) << mails[0].Body;
  EXPECT_NE(ClientLog().find("are held back; at most one goes out an hour"), std::string::npos);
}

TEST_F(ServiceMailTest, TheSuccessMailSaysWhatWasDone) {
  struct Case {
    const char* name;
    bool setClock;
    int32_t minDiff;
    std::string says, never;
  };
  const std::vector<Case> cases = {
      {"clock setting off: found and left alone", false, 500,
       "Kelvane has found a difference of {n} ms on the clock of {*} and left the clock alone: "
       "clock setting is off.\r\n",
       "synchronized"},
      {"clock set", true, 500, "Kelvane has synchronized the clock of {*}.\r\n", "left the clock"},
      {"below the least difference set: found and left alone", true, 60000,
       "Kelvane has found a difference of {n} ms on the clock of {*} and left the clock alone: "
       "differences less than 60000 ms are ignored.\r\n",
       "synchronized"},
  };
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Change([&](TAKelvaneSettings& s) {
      s.Flags.set(fSyncClock, c.setClock);
      s.SyncMaxDiff = 0;
      s.SyncMinDiff = c.minDiff;
    });
    Run({Success(30000)});
    const auto mails = peer_->Messages();
    ASSERT_EQ(mails.size(), before + 1) << ClientLog();
    const std::string& body = mails.back().Body;
    ++before;
    const auto m = kvtest::matchShape(body, c.says, kvtest::ShapeAt::Anywhere);
    ASSERT_TRUE(m) << body;
    if (!m->empty() && c.says.find("{n}") != std::string::npos) {
      EXPECT_NEAR(std::stoll(m->at(0)), 30000, 5000);
    }
    EXPECT_EQ(body.find(c.never), std::string::npos) << body;
    EXPECT_NE(body.find("Difference:"), std::string::npos);
  }
}

// A mail tells what was done to the clock, when it was done: an approximation mails when it
// has walked all the way, and a clock that cannot be moved (here the simulated clock's
// journal is a folder, so every set fails) mails the error its log line gives, never success.
// A walk that something else cuts short (a step of the clock underneath it) mails why it
// stopped, once, and moves the clock no further.
TEST_F(ServiceMailTest, TheMailOfACorrectionSaysWhatItDidAndWhenItWasDone) {
  enum class Cut { None, StepUnderneath, Stop, TakenOver, InStep };
  struct Case {
    const char* name;
    bool gradual, setFails;
    int64_t ahead;  // ms the answer is ahead of the clock
    Cut cut;
    std::string says;   // the mail's line
    std::string error;  // the mail's error line, empty for a success mail
    int64_t clockMoved, slack;
    int64_t minDiff = 0;
  };
  const std::string kCouldNot = "Kelvane could not synchronize the clock of {*}.\r\n";
  const std::string kCouldNotSet = "Error:{ }The clock could not be set: Is a directory\r\n";
  const std::vector<Case> cases = {
      {"at once, set", false, false, 1250, Cut::None,
       "Kelvane has synchronized the clock of {*}.\r\n", "", 1250, 200},
      {"at once, the set fails", false, true, 1250, Cut::None, kCouldNot, kCouldNotSet, 0, 200},
      // The distance is measured when the answer is judged, a moment after it was made: the
      // mail says what the clock went (1250 ms less that moment), not the answer's figure.
      {"walked, arrives", true, false, 1250, Cut::None,
       "Kelvane has synchronized the clock of {*} by successive approximation: it moved the "
       "clock by {n} ms in steps of 500 ms.\r\n",
       "", 1250, 200},
      {"walked, the first step fails", true, true, 1250, Cut::None, kCouldNot, kCouldNotSet, 0,
       200},
      // Stepped 60 s on after the walk's first steps: it stops where it stood (somewhere in
      // its first 4.5 s of 5 s).
      {"walked, the clock is stepped underneath", true, false, 5000, Cut::StepUnderneath, kCouldNot,
       "Error:{ }The system clock was moved by {*} ms by something else; not synchronized until "
       "the next good result\r\n",
       60000 + 2500, 2000},
      // The stop sends no mail (it waits for no peer): the walk ends where it stood, the
      // log says why, and that its mail was not sent.
      {"walked, the service stops", true, false, 5000, Cut::Stop, "",
       "The service stopped with {*} ms of successive approximation still to go", 2500, 2000},
      // A second answer while the first is walked takes the walk over: the one mail of both
      // says how far the clock moved in all (the first 1-4.5 s of 5 s, and the second's 2 s).
      {"walked, a second answer takes over", true, false, 5000, Cut::TakenOver,
       "Kelvane has synchronized the clock of {*} by successive approximation: it moved the "
       "clock by {n} ms in steps of 500 ms.\r\n",
       "", 2000 + 2750, 1900},
      // An answer within SyncMinDiff ends the walk where it stands, close enough: the walk's
      // mail tells what it moved, not that the clock was left alone.
      {"walked, an answer in step ends it", true, false, 5000, Cut::InStep,
       "Kelvane has synchronized the clock of {*} by successive approximation: it moved the "
       "clock by {n} ms in steps of 500 ms.\r\n",
       "", 2750, 1900, 1000},
  };
  const std::string journal = stage_.clockFile() + ".journal";
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Change([&](TAKelvaneSettings& s) {
      s.Flags.set(fSyncClock);
      s.Flags.set(fSyncApprox, c.gradual);
      s.Flags.set(fSyncApproxAlways, c.gradual);
      s.SyncApproxMax = 1000;  // steps of 500 ms: 500, 500, 250
      s.SyncMinDiff = c.minDiff;
      s.SyncMaxDiff = 0;
    });
    stage_.setClockOffsetMs(0);
    fs::remove_all(journal);
    if (c.setFails) fs::create_directory(journal);
    {
      TKelvaneService svc(nullptr);
      ASSERT_TRUE(svc.Prepare());
      svc.HandleDateTime(Success(c.ahead));
      const auto waitFor = [&](auto done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
      };
      if (c.cut == Cut::StepUnderneath) {
        waitFor([&] { return stage_.clockOffsetMs() >= 400; });
        stage_.setClockOffsetMs(stage_.clockOffsetMs() + 60000);
        (void)svc.ServedClockStatus();  // the look the servers take at each answer
        ASSERT_NE(ClientLog().find("by something else"), std::string::npos) << ClientLog();
      }
      if (c.cut == Cut::Stop) {
        waitFor([&] { return stage_.clockOffsetMs() >= 400; });
        svc.Stop();
      }
      if (c.cut == Cut::InStep) {
        waitFor([&] { return stage_.clockOffsetMs() >= 900; });
        svc.HandleDateTime(Success(100));
      }
      if (c.cut == Cut::TakenOver) {
        waitFor([&] { return stage_.clockOffsetMs() >= 900; });
        svc.HandleDateTime(Success(2000));
      }
      if (c.gradual) {
        // The walk's mail comes once it has ended.
        waitFor([&] {
          return ClientLog().find("Leaving successive approximation") != std::string::npos &&
                 (c.says.empty() || peer_->Messages().size() > before);
        });
        ASSERT_NE(ClientLog().find("Leaving successive approximation"), std::string::npos);
      }
      ASSERT_TRUE(svc.WaitNotices(std::chrono::seconds(60)));
      // A walk that has ended moves the clock no further.
      const long long ended = stage_.clockOffsetMs();
      if (c.cut != Cut::None) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_NEAR(stage_.clockOffsetMs(), ended, 100);
    }
    const auto mails = peer_->Messages();
    if (c.says.empty()) {
      EXPECT_EQ(mails.size(), before) << ClientLog();
      const std::string log = ClientLog();
      EXPECT_TRUE(kvtest::matchShape(log, "ERR  " + c.error, kvtest::ShapeAt::Anywhere)) << log;
      EXPECT_NE(log.find("Notification not sent; the service is stopping"), std::string::npos)
          << log;
      EXPECT_NEAR(stage_.clockOffsetMs(), c.clockMoved, c.slack);
      fs::remove_all(logDir_);
      continue;
    }
    ASSERT_EQ(mails.size(), before + 1) << ClientLog();
    ++before;
    const std::string& body = mails.back().Body;
    const auto said = kvtest::matchShape(body, c.says, kvtest::ShapeAt::Anywhere);
    ASSERT_TRUE(said) << body;
    // The distance a walk says is the one the clock went.
    if (c.says.find("{n}") != std::string::npos) {
      EXPECT_NEAR(std::stoll(said->back()), stage_.clockOffsetMs(), 100) << body;
    }
    // The error the log line gives.
    if (!c.error.empty()) {
      EXPECT_TRUE(kvtest::matchShape(body, c.error, kvtest::ShapeAt::Anywhere)) << body;
    }
    EXPECT_EQ(
        mails.back().RcptTos,
        std::vector<std::string>{c.error.empty() ? "ops@example.test" : "alarm@example.test"});
    EXPECT_NEAR(stage_.clockOffsetMs(), c.clockMoved, c.slack);
    if (c.setFails) {
      EXPECT_NE(ClientLog().find("The clock could not be set: Is a directory"), std::string::npos);
    }
    fs::remove_all(logDir_);
  }
  fs::remove_all(journal);
}

TEST_F(ServiceMailTest, ATemplateOfItsOwnDoesNotSaySynchronizedForAClockLeftAlone) {
  std::ofstream(stage_.dir() + "/config/NotifySuccess.txt", std::ios::binary | std::ios::trunc)
      << "Kelvane report\r\nDifference: <%%time_diff%%>\r\n";
  Run({Success(30000)});
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), 1u) << ClientLog();
  EXPECT_TRUE(kvtest::matchShape(mails[0].Body,
                                 "Kelvane has found a difference of {n} ms on the clock of {*} "
                                 "and left the clock alone: clock setting is off.\r\n\r\n"
                                 "Kelvane report\r\n",
                                 kvtest::ShapeAt::Start))
      << mails[0].Body;
}

// ---------------------------------------------------------------------------------------
// Every recipient

TEST_F(ServiceMailTest, EveryAcceptedRecipientGetsTheMail) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string to;
    std::vector<std::vector<std::string>> transactions;  // the recipients of each mail
    std::vector<std::string> lines;                      // in the client log, in order
  };
  const std::string refused =
      "Recipient 'nobody@example.test' refused: 550 5.1.1 <nobody@example.test>: Recipient "
      "address rejected";
  const std::vector<Case> cases = {
      {"one of two refused",
       {"--reject-rcpt", "nobody@example.test"},
       "nobody@example.test, ops@example.test",
       {{"ops@example.test"}},
       {refused, "Notification successfully sent"}},
      {"too many recipients for one transaction",
       {"--max-rcpt", "2"},
       "a@example.test, b@example.test, c@example.test, d@example.test, e@example.test",
       {{"a@example.test", "b@example.test"},
        {"c@example.test", "d@example.test"},
        {"e@example.test"}},
       {"Notification successfully sent"}},
      {"too many recipients said with 552, as older servers do",
       {"--max-rcpt", "2", "--too-many-reply", "552 5.5.3 Too many recipients"},
       "a@example.test, b@example.test, c@example.test",
       {{"a@example.test", "b@example.test"}, {"c@example.test"}},
       {"Notification successfully sent"}},
      {"the only recipient refused",
       {"--reject-rcpt", "nobody@example.test"},
       "nobody@example.test",
       {},
       {refused,
        "Notification failed; 550 5.1.1 <nobody@example.test>: Recipient address rejected"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.options);
    Change([&](TAKelvaneSettings& s) { s.SuccessEmail = c.to; });
    const size_t logged = ClientLog().size();
    Run({Success()});
    const auto mails = peer_->Messages();
    std::vector<std::vector<std::string>> got;
    for (const auto& m : mails) got.push_back(m.RcptTos);
    EXPECT_EQ(got, c.transactions) << ClientLog();
    const std::string log = ClientLog().substr(logged);
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    }
  }
}

// ---------------------------------------------------------------------------------------
// One rule for the originator

TEST_F(ServiceMailTest, TheOriginatorMustBeOneMailbox) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Invalid originator: No mail address is given"},
      {"   ", "Invalid originator: No mail address is given"},
      {"<>", "Invalid originator: '<>' is not a mail address"},
      {"a@example.test, b@example.test",
       "Invalid originator: The originator must be one mail address, not several"},
  };
  for (const auto& [from, line] : cases) {
    SCOPED_TRACE("'" + from + "'");
    Change([from = from](TAKelvaneSettings& s) { s.SmtpFrom = from; });
    Run({Failure()});
    EXPECT_TRUE(peer_->Messages().empty());
    EXPECT_NE(ClientLog().find("Notification failed; " + line), std::string::npos) << ClientLog();
  }
}

// ---------------------------------------------------------------------------------------
// Any year the service can name

TEST_F(ServiceMailTest, AClockAtYear10000StartsTheServiceAndMailsWithoutADate) {
  platform::DateTimeParts p;
  p.year = 10000;
  p.month = 1;
  p.day = 2;
  ASSERT_EQ(platform::setSystemTimeUtc(platform::partsToUnixMs(p)), 0);
  Run({Failure()});
  const auto mails = peer_->Messages();
  ASSERT_EQ(mails.size(), 1u) << ClientLog();
  EXPECT_EQ(mails[0].HeaderCount("Date"), 0);
  EXPECT_NE(ClientLog().find("Notification successfully sent"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// No password in the clear, in a network of the test's own

namespace {

class ServiceMailNetTest : public ServiceMailTest {
 protected:
  void SetUp() override {
    platform::resetSystemClock();
    if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no private network here";
    ASSERT_TRUE(kvtest::enterPrivateNetwork());
    ASSERT_EQ(kvtest::runCommand(
                  {"ip", "addr", "add", std::string(mailtest::kFarAddress) + "/32", "dev", "lo"}),
              0);
  }
};

}  // namespace

TEST_F(ServiceMailNetTest, NoPasswordCrossesTheNetworkInTheClear) {
  mailtest::FarServerTls tls(stage_.dir() + "/ca");
  if (!tls.ca.Ok()) GTEST_SKIP() << "openssl cannot make certificates here";
  ASSERT_TRUE(tls.issued);
  const std::string pw = kPassword;
  const std::string b64 = EncodeBase64(pw, static_cast<int>(pw.size()));
  for (const mailtest::ClearPasswordCase& c : mailtest::ClearPasswordCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options;
    if (c.tls) options = {"--tls-cert", tls.cert, "--tls-key", tls.key};
    Configure(options);
    mailtest::CapturingRelay relay;
    ASSERT_TRUE(mailtest::StartRelay(relay, c, peer_->Port()));
    Change([&](TAKelvaneSettings& s) {
      s.SmtpServer = c.address;
      s.SmtpPort = relay.Port();
    });
    const size_t logged = ClientLog().size();
    Run({Failure()});
    const std::string log = ClientLog().substr(logged);
    const std::string wire = relay.FromClient();
    EXPECT_EQ(peer_->Messages().size(), c.delivered ? 1u : 0u) << log;
    if (c.delivered) {
      EXPECT_EQ(peer_->Messages()[0].Login, "clock");
      continue;
    }
    EXPECT_EQ(wire.find("AUTH"), std::string::npos) << wire;
    EXPECT_EQ(wire.find(b64.substr(0, b64.find('\r'))), std::string::npos) << wire;
    EXPECT_EQ(wire.find("MAIL FROM"), std::string::npos) << wire;
    EXPECT_NE(log.find("Notification failed; the server offers no encryption; the password was "
                       "not sent"),
              std::string::npos)
        << log;
  }
}
