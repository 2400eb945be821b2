// The panel's displays: the difference in segment digits, the local clock, and what each
// result record the service sends does to labels, status bar, sounds and the notification
// window; the no-synchronization warning; the stored status the panel polls.
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <cmath>
#include <limits>

#include "components/controls/ADigitalDisplay.h"
#include "components/language/AStringTable.h"
#include "panel/common/PanelTexts.h"
#include "panel/mainwindow/EffectPlayer.h"
#include "panel/skinpack/SkinPack.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"
#include "settings/AKelvaneClockStatus.h"
#include "settings/AKelvaneSettings.h"
#include "settings/SyncResultRecord.h"
#include "tests/harness/zone_database.h"
#include "tests/panel/panel_fixture.h"

namespace {

using paneltest::PanelFixture;
using paneltest::Record;

// The simulated clock's time as a TDateTime, shifted by ms.
double utcNowPlus(int64_t ms) {
  return platform::unixMsToDateTime(platform::nowUtcMs() + ms);
}

TEST(DifferenceFormat, Table) {
  struct Case {
    int64_t diff;
    const char* shown;  // with the sign
    const char* unit;
  };
  const Case cases[] = {
      {0, "+0.000", "DISPLAY_SECONDS"},
      {1, "+0.001", "DISPLAY_SECONDS"},
      {500, "+0.500", "DISPLAY_SECONDS"},
      {-500, "-0.500", "DISPLAY_SECONDS"},
      {59'999, "+59.999", "DISPLAY_SECONDS"},
      {60'000, "+1:00,000", "DISPLAY_MINUTES"},
      {-65'250, "-1:05,250", "DISPLAY_MINUTES"},
      {605'007, "+10:05,007", "DISPLAY_MINUTES"},
      {3'600'000, "+60:00,000", "DISPLAY_MINUTES"},  // exactly 60 minutes
      {3'659'999, "+60:59,999", "DISPLAY_MINUTES"},  // still 60 whole minutes
      {3'660'000, "+1:01:00", "DISPLAY_HOURS"},      // 61 minutes
      {-3'660'000, "-1:01:00", "DISPLAY_HOURS"},
      {3'660'999, "+1:01:00", "DISPLAY_HOURS"},  // hours drop the milliseconds
      {90'061'000, "+25:01:01", "DISPLAY_HOURS"},
      {2'147'483'647, "+596:31:23", "DISPLAY_HOURS"},  // the record's largest
      {-2'147'483'648LL, "-596:31:23", "DISPLAY_HOURS"},
      {std::numeric_limits<int64_t>::max(), "+2562047788015:12:55", "DISPLAY_HOURS"},
      {std::numeric_limits<int64_t>::min(), "-2562047788015:12:55", "DISPLAY_HOURS"},
  };
  for (const Case& c : cases) {
    const TDifferenceText t = TKelvanePanelDisplay::FormatDifference(c.diff);
    EXPECT_EQ(QString(t.Negative ? "-" : "+") + t.Text, QString::fromLatin1(c.shown)) << c.diff;
    EXPECT_STREQ(t.UnitKey, c.unit) << c.diff;
  }
}

TEST(ResultRecord, FieldsAreReadWithinTheirBounds) {
  Record r;
  r.dateTime = 45000.25;
  r.hostName = std::string(200, 'h');  // fills its field: no terminating zero
  r.hostAddr = "198.51.100.200";
  r.mode = 3;
  r.errorCode = 4;
  r.errorText = "first line\r\nsecond";
  r.approximating = 1;
  r.diff = -123456;
  std::vector<uint8_t> bytes = r.bytes();
  bytes[500] = 0xAA;  // reserved bytes are not read
  TKelvaneSyncResult d;
  ASSERT_TRUE(kelvane::ReadSyncResultRecord(bytes.data(), bytes.size(), d));
  EXPECT_EQ(d.DateTime, 45000.25);
  EXPECT_EQ(d.HostName, std::string(200, 'h'));
  EXPECT_EQ(d.HostAddr, "198.51.100.200");
  EXPECT_EQ(d.Mode, 3);
  EXPECT_EQ(d.ErrorCode, 4);
  EXPECT_EQ(d.ErrorText, "first line\r\nsecond");
  EXPECT_TRUE(d.Approximating);
  EXPECT_EQ(d.Diff, -123456);

  // The tail of an earlier, longer text after the zero byte is not part of the text.
  std::memcpy(&bytes[236], "short\0 tail of an older text", 29);
  ASSERT_TRUE(kelvane::ReadSyncResultRecord(bytes.data(), bytes.size(), d));
  EXPECT_EQ(d.ErrorText, "short");

  // A text in a Windows code page reads as what it says.
  bytes[8] = 'M';
  bytes[9] = char(0xFC);  // ü in Windows-1252
  bytes[10] = 0;
  ASSERT_TRUE(kelvane::ReadSyncResultRecord(bytes.data(), bytes.size(), d));
  EXPECT_EQ(d.HostName, "M\xC3\xBC");

  // Only the record's size is a record.
  for (std::size_t size : {0u, 12u, 503u, 505u, 1024u}) {
    std::vector<uint8_t> other(size, 0);
    TKelvaneSyncResult untouched;
    untouched.Mode = 77;
    EXPECT_FALSE(kelvane::ReadSyncResultRecord(other.data(), other.size(), untouched)) << size;
    EXPECT_EQ(untouched.Mode, 77);
  }

  // A time that is not one counts as none.
  for (double t : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e9}) {
    r.dateTime = t;
    const auto b = r.bytes();
    ASSERT_TRUE(kelvane::ReadSyncResultRecord(b.data(), b.size(), d));
    EXPECT_EQ(d.DateTime, 0) << t;
  }
}

class PanelDisplay : public PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    ASSERT_TRUE(start());
    // The window asks the service's state every second, and shows an answer whenever it comes
    // back: one that lands after a record would dim the "Active" the record lit. The state
    // is asked once here, its answer shown before any record, and not again.
    panel->StatePollTimer->stop();
    panel->ServiceControl->pollServiceState();
    ASSERT_TRUE(
        paneltest::waitFor([] { return TKelvanePanelServiceControl::ServiceCallsOut() == 0; }));
    QCoreApplication::processEvents();  // the answer, queued to the window
    TAKelvaneSettings& s = panel->Settings;
    s.Flags.set(fSyncClock);
    s.Flags.set(fSuccessMessage);
    s.Flags.set(fSuccessSound);
    s.Flags.set(fErrorMessage);
    s.Flags.set(fErrorSound);
    s.Flags.reset(fWarningMessage);
    s.Flags.reset(fDiffWarning);
    s.SuccessSound = "/sounds/ok.wav";
    s.ErrorSound = "/sounds/error.wav";
    s.SyncMinDiff = 500;
    s.SyncMaxDiff = 600000;
  }
  // Set before the fixture's window starts, put back after it is gone.
  kvtest::ZoneSwitch zone_{"UTC"};
  QString text(const char* key) const { return panel->StringTable->Values(key); }
};

TEST_F(PanelDisplay, DifferenceShowsInDigitsWithArrowAndUnit) {
  struct Case {
    int64_t diff;
    const char* shown;
    const char* unit;
    bool up;
  };
  const Case cases[] = {
      {0, "+0.000", "SEC", true},
      {59'999, "+59.999", "SEC", true},
      {60'000, "+1:00,000", "MIN", true},
      {-3'660'000, "-1:01:00", "HOURS", false},
      {std::numeric_limits<int64_t>::min(), "-2562047788015:12:55", "HOURS", false},
  };
  const double t = utcNowPlus(0);
  for (const Case& c : cases) {
    panel->Display->ShowSyncStatus("host", 0, t, c.diff, false);
    EXPECT_EQ(panel->DiffDisplay->Caption(), c.shown);
    EXPECT_EQ(panel->DiffUnitDisplay->Caption(), c.unit);
    EXPECT_EQ(panel->DiffSyncDisplay->UpArrow(), c.up) << c.diff;
    EXPECT_EQ(panel->DiffSyncDisplay->DownArrow(), !c.up) << c.diff;
  }
  // No synchronization yet: nothing changes.
  panel->Display->ShowSyncStatus("other", 0, 0, 1234, false);
  EXPECT_EQ(panel->DiffDisplay->Caption(), "-2562047788015:12:55");
}

TEST_F(PanelDisplay, LocalClockAndDaylightLabel) {
  // 2001-02-03 04:05:06 UTC, a Saturday.
  const int64_t target = platform::partsToUnixMs({2001, 2, 3, 4, 5, 6, 0});
  const int64_t machine = platform::nowUtcMs() - stage.clockOffsetMs();
  stage.setClockOffsetMs(target - machine);
  // Days and months named in the window's language, in the system's formats: a German
  // window does not read "SAT 3 FEB 2001".
  const QString dateFormat = QLocale().dateFormat(QLocale::ShortFormat);
  const struct {
    const char* id;
    QLocale::Language language;
    const char* day;
  } languages[] = {{"00000407", QLocale::German, "Sa."}, {"00000409", QLocale::English, "Sat"}};
  for (const auto& l : languages) {
    panel->Views->LanguageMenu().SetLanguage(QLatin1String(l.id), -1);
    panel->Display->LocalTimerTimer();
    EXPECT_EQ(panel->LocalDayDisplay->Caption(), QLatin1String(l.day)) << l.id;
    EXPECT_EQ(
        panel->LocalDateDisplay->Caption(),
        TADigitalDisplay::DrawableText(QLocale(l.language).toString(QDate(2001, 2, 3), dateFormat)))
        << l.id;
    EXPECT_TRUE(panel->LocalTimeDisplay->Caption().startsWith("04:05:0"))
        << panel->LocalTimeDisplay->Caption().toStdString();
  }
  EXPECT_TRUE(dim(panel->LocalDaylightLabel));

  // Summer in central Europe: daylight time, and the local clock an hour and two ahead.
  zone_.To("CET-1CEST,M3.5.0,M10.5.0/3");
  stage.setClockOffsetMs(platform::partsToUnixMs({2001, 7, 3, 4, 5, 6, 0}) - machine);
  panel->Display->LocalTimerTimer();
  EXPECT_TRUE(lit(panel->LocalDaylightLabel));
  EXPECT_TRUE(panel->LocalTimeDisplay->Caption().startsWith("06:05:0"))
      << panel->LocalTimeDisplay->Caption().toStdString();
}

TEST_F(PanelDisplay, ResultRecordsDriveLabelsSoundsAndNotifications) {
  // Success: the server's time, the source, the difference; a sound and a message.
  Record ok;
  ok.dateTime = 36925.5;  // 2001-02-03 12:00 UTC
  ok.hostName = "ntp.example.org";
  ok.mode = 2;
  ok.diff = 750;
  ASSERT_TRUE(send(ok));
  const QLocale locale;
  EXPECT_EQ(panel->Display->LastSyncTime, ok.dateTime);
  EXPECT_EQ(panel->ServerDateDisplay->Caption(), TADigitalDisplay::DrawableText(locale.toString(
                                                     QDate(2001, 2, 3), QLocale::ShortFormat)));
  EXPECT_TRUE(panel->ServerTimeDisplay->Caption().startsWith("12:00:00"));
  EXPECT_EQ(panel->StatusPanel2->text(), "  Time UDP: ntp.example.org");
  EXPECT_EQ(panel->StatusPanel2->toolTip(), "Time UDP: ntp.example.org");
  EXPECT_EQ(panel->TrayIcon->Hint(),
            text("LAST_UPDATE") + " " + panel->ServerDateDisplay->Caption() + " " +
                panel->ServerTimeDisplay->Caption() + "\r\nTime UDP: ntp.example.org");
  EXPECT_EQ(panel->DiffDisplay->Caption(), "+0.750");
  EXPECT_TRUE(lit(panel->ServerActiveLabel));
  EXPECT_TRUE(lit(panel->DiffSyncLabel));
  EXPECT_TRUE(dim(panel->DiffMinLabel));
  EXPECT_TRUE(dim(panel->DiffMaxLabel));
  EXPECT_TRUE(dim(panel->ServerErrorLabel));
  EXPECT_TRUE(dim(panel->DiffApproxLabel));
  EXPECT_EQ(played, std::vector<QString>{"/sounds/ok.wav"});
  QString shown;
  QColor colour;
  ASSERT_TRUE(takePopup(&shown, &colour));
  EXPECT_EQ(shown,
            "Your system clock was successfully updated using time server 'ntp.example.org'");
  EXPECT_EQ(colour, QColor(0, 0, 128));

  // Below the minimum and above the maximum.
  ok.diff = -499;
  ASSERT_TRUE(send(ok));
  EXPECT_TRUE(lit(panel->DiffMinLabel));
  EXPECT_TRUE(dim(panel->DiffSyncLabel));
  ok.diff = 600001;
  ASSERT_TRUE(send(ok));
  EXPECT_TRUE(lit(panel->DiffMaxLabel));
  EXPECT_TRUE(dim(panel->DiffMinLabel));
  EXPECT_TRUE(dim(panel->DiffSyncLabel));
  played.clear();
  popup->hide();

  // An approximation: the first record shows its result's server time, later ones keep it;
  // no sound, no message until the final record.
  Record step = ok;
  step.dateTime = 36926.25;  // 2001-02-04 06:00
  step.approximating = 1;
  step.diff = 120000;
  ASSERT_TRUE(send(step));
  const QString approxDate = panel->ServerDateDisplay->Caption();
  EXPECT_EQ(approxDate, TADigitalDisplay::DrawableText(
                            locale.toString(QDate(2001, 2, 4), QLocale::ShortFormat)));
  EXPECT_TRUE(panel->Display->Approximating);
  EXPECT_TRUE(lit(panel->DiffApproxLabel));
  EXPECT_TRUE(lit(panel->DiffSyncLabel));
  EXPECT_TRUE(dim(panel->LocalSyncLabel));
  EXPECT_TRUE(dim(panel->DiffMinLabel));
  EXPECT_TRUE(dim(panel->DiffMaxLabel));
  EXPECT_EQ(panel->DiffDisplay->Caption(), "+2:00,000");
  // The arrow blinks while the clock is walked.
  panel->Display->LocalTimerTimer();
  const bool arrowShown = panel->DiffSyncDisplay->isVisibleTo(panel.get());
  panel->Display->LocalTimerTimer();
  EXPECT_NE(panel->DiffSyncDisplay->isVisibleTo(panel.get()), arrowShown);

  for (int32_t remaining : {60000, 500}) {
    step.dateTime += 1.0;  // a later time must not move the server displays
    step.diff = remaining;
    ASSERT_TRUE(send(step));
    EXPECT_EQ(panel->ServerDateDisplay->Caption(), approxDate);
  }
  EXPECT_EQ(panel->DiffDisplay->Caption(), "+0.500");
  EXPECT_TRUE(played.empty());
  EXPECT_FALSE(takePopup());

  step.approximating = 0;
  step.diff = 0;
  ASSERT_TRUE(send(step));
  EXPECT_EQ(panel->ServerDateDisplay->Caption(), approxDate) << "the final record keeps it too";
  EXPECT_FALSE(panel->Display->Approximating);
  EXPECT_TRUE(dim(panel->DiffApproxLabel));
  EXPECT_TRUE(lit(panel->LocalSyncLabel));
  panel->Display->LocalTimerTimer();
  EXPECT_FALSE(panel->DiffSyncDisplay->isVisibleTo(panel.get()));
  EXPECT_EQ(played, std::vector<QString>{"/sounds/ok.wav"});
  EXPECT_TRUE(takePopup());
  played.clear();

  // Every error value with a text of the panel's own; 1 and unknown values show the
  // service's text. The server displays and the last synchronization stay.
  const double lastSync = panel->Display->LastSyncTime;
  const QString serverTime = panel->ServerTimeDisplay->Caption();
  const struct {
    int32_t code;
    QString text;
  } errors[] = {{2, text("MSG_INVALID_HOST")},
                {3, text("MSG_CONNECT_FAILED")},
                {4, text("MSG_TIMEOUT")},
                {5, text("MSG_INVALID_FORMAT")},
                {6, text("MSG_PROXY_INVALID")},
                {7, "The proxy server timed out"},
                {8, text("MSG_PROXY_DENIED")},
                {9, text("MSG_PROXY_LOGIN_FAILED")},
                {1, "Address family not supported"},
                {42, "Address family not supported"}};
  for (const auto& e : errors) {
    Record failed;
    failed.dateTime = utcNowPlus(0);
    failed.hostName = "time.example.net";
    failed.errorCode = e.code;
    failed.errorText = "Address family not supported";
    ASSERT_TRUE(send(failed)) << e.code;
    ASSERT_FALSE(e.text.isEmpty());
    EXPECT_EQ(panel->StatusPanel2->text(), "  " + e.text) << e.code;
    EXPECT_EQ(panel->StatusPanel2->toolTip(), e.text) << e.code;
    EXPECT_TRUE(panel->Display->ErrorBlink);
    EXPECT_TRUE(lit(panel->ServerErrorLabel));
    EXPECT_EQ(played, std::vector<QString>{"/sounds/error.wav"}) << e.code;
    played.clear();
    ASSERT_TRUE(takePopup(&shown, &colour)) << e.code;
    EXPECT_EQ(shown,
              FormatText(text("MSG_SYNC_FAILED"), {"time.example.net"}) + "\r\n\r\n" + e.text);
    EXPECT_EQ(colour, QColor(255, 0, 0));
    EXPECT_EQ(panel->Display->LastSyncTime, lastSync);
    EXPECT_EQ(panel->ServerTimeDisplay->Caption(), serverTime);
  }
  // The Error label blinks until the next result.
  panel->Display->LocalTimerTimer();
  const bool errorShown = panel->ServerErrorLabel->isVisibleTo(panel.get());
  panel->Display->LocalTimerTimer();
  EXPECT_NE(panel->ServerErrorLabel->isVisibleTo(panel.get()), errorShown);
  ok.diff = 900;
  ASSERT_TRUE(send(ok));
  EXPECT_FALSE(panel->Display->ErrorBlink);
  EXPECT_TRUE(dim(panel->ServerErrorLabel));
  EXPECT_TRUE(panel->ServerErrorLabel->isVisibleTo(panel.get()));
}

TEST_F(PanelDisplay, NotificationsAndSoundsFollowTheirSettings) {
  TAKelvaneSettings& s = panel->Settings;
  s.Flags.reset(fSuccessMessage);
  s.Flags.reset(fErrorSound);
  s.SuccessSound.clear();
  Record ok;
  ok.dateTime = utcNowPlus(0);
  ASSERT_TRUE(send(ok));
  Record failed = ok;
  failed.errorCode = 4;
  ASSERT_TRUE(send(failed));
  EXPECT_TRUE(played.empty());
  QString shown;
  ASSERT_TRUE(takePopup(&shown));
  EXPECT_TRUE(shown.endsWith(text("MSG_TIMEOUT")));
}

TEST_F(PanelDisplay, OnlyWholeRecordsAreTaken) {
  const QColor before = TKelvanePanelDisplay::LabelColour(panel->ServerActiveLabel);
  panel->Display->SetLabelState(panel->ServerActiveLabel, false);
  const QString status = panel->StatusPanel2->text();
  Record ok;
  ok.dateTime = utcNowPlus(0);
  std::vector<uint8_t> bytes = ok.bytes();
  for (std::size_t size : {503u, 505u, 12u}) {
    std::vector<uint8_t> other(bytes);
    other.resize(size);
    ASSERT_TRUE(send(other)) << size;
    EXPECT_TRUE(dim(panel->ServerActiveLabel)) << size;
    EXPECT_EQ(panel->StatusPanel2->text(), status) << size;
  }
  ASSERT_TRUE(send(bytes, 7));  // another kind of data
  EXPECT_TRUE(dim(panel->ServerActiveLabel));
  EXPECT_TRUE(played.empty());
  // No data at all: only the sign of life.
  ASSERT_TRUE(send(std::vector<uint8_t>{}));
  EXPECT_TRUE(lit(panel->ServerActiveLabel));
  EXPECT_EQ(panel->StatusPanel2->text(), status);
  (void)before;
}

TEST_F(PanelDisplay, TextsFromOutsideNeverBecomeMarkup) {
  Record ok;
  ok.dateTime = utcNowPlus(0);
  ok.diff = 750;  // a difference the service sets: the success message shows
  ok.hostName = "<b>bold</b><img src=x>";
  ASSERT_TRUE(send(ok));
  EXPECT_EQ(panel->StatusPanel2->text(), "  SNTP: <b>bold</b><img src=x>");
  EXPECT_EQ(panel->StatusPanel2->textFormat(), Qt::PlainText);
  EXPECT_EQ(paneltest::shownToolTip(panel->StatusPanel2->toolTip()),
            "SNTP: <b>bold</b><img src=x>");
  EXPECT_TRUE(
      paneltest::shownToolTip(panel->TrayIcon->Hint()).endsWith("\nSNTP: <b>bold</b><img src=x>"))
      << panel->TrayIcon->Hint().toStdString();
  EXPECT_EQ(popup->StatusLabel->text(),
            "Your system clock was successfully updated using time server "
            "'<b>bold</b><img src=x>'");
  // Markup in the first line too.
  ok.hostName = "<i>x</i>";
  ok.mode = 9;
  ASSERT_TRUE(send(ok));
  EXPECT_EQ(paneltest::shownToolTip(panel->StatusPanel2->toolTip()), "SNTP: <i>x</i>");
}

TEST_F(PanelDisplay, NoSyncWarningShowsOncePerStalePeriod) {
  TAKelvaneSettings& s = panel->Settings;
  s.Flags.set(fWarningMessage);
  s.Flags.reset(fSuccessMessage);
  s.WarningTime = 45;
  // The last synchronization 46 minutes ago, stored as the service stores it.
  TAKelvaneClockStatus status;
  status.Host = "ntp.example.org";
  status.DateTime = utcNowPlus(-46 * 60'000);
  status.Diff = 20;
  status.Sync = false;
  ASSERT_TRUE(status.WriteStatus());
  panel->Display->ServerTimerTimer();
  EXPECT_EQ(panel->Display->LastSyncTime, status.DateTime);
  EXPECT_FALSE(panel->Display->Approximating) << "the poll never shows an approximation";
  EXPECT_TRUE(dim(panel->DiffApproxLabel));

  panel->Display->LocalTimerTimer();
  QString shown;
  QColor colour;
  ASSERT_TRUE(takePopup(&shown, &colour));
  EXPECT_EQ(shown,
            "Your system clock was not synchronized for 45 minutes. Please check your settings");
  EXPECT_EQ(colour, QColor(255, 0, 0));
  EXPECT_TRUE(panel->Display->NoSyncWarned);

  // The timer and the poll go on: the same stale status warns no more.
  for (int i = 0; i < 5; ++i) {
    panel->Display->ServerTimerTimer();
    panel->Display->LocalTimerTimer();
  }
  EXPECT_FALSE(takePopup());
  // A failed result does not end the stale period either.
  Record failed;
  failed.dateTime = utcNowPlus(0);
  failed.errorCode = 3;
  s.Flags.reset(fErrorMessage);
  ASSERT_TRUE(send(failed));
  panel->Display->ServerTimerTimer();
  panel->Display->LocalTimerTimer();
  EXPECT_FALSE(takePopup());
  EXPECT_TRUE(panel->Display->ErrorBlink) << "the poll leaves the error of the last result lit";

  // A newer synchronization (stale again by now, 13 hours ago) begins a new period.
  s.WarningTime = 720;
  status.DateTime = utcNowPlus(-13 * 3'600'000);
  ASSERT_TRUE(status.WriteStatus());
  panel->Display->ServerTimerTimer();
  EXPECT_FALSE(panel->Display->NoSyncWarned);
  panel->Display->LocalTimerTimer();
  ASSERT_TRUE(takePopup(&shown));
  EXPECT_EQ(shown,
            "Your system clock was not synchronized for 12 hours. Please check your settings");
  panel->Display->LocalTimerTimer();
  EXPECT_FALSE(takePopup());

  // A fresh success by message: no warning.
  Record ok;
  ok.dateTime = utcNowPlus(0);
  ASSERT_TRUE(send(ok));
  panel->Display->LocalTimerTimer();
  EXPECT_FALSE(takePopup());
}

TEST_F(PanelDisplay, DifferenceWarningForANewResultOnly) {
  TAKelvaneSettings& s = panel->Settings;
  s.Flags.set(fDiffWarning);
  s.Flags.reset(fSuccessMessage);
  s.MaxDiffTime = 10;
  s.SyncMaxDiff = 0;
  Record ok;
  ok.dateTime = utcNowPlus(0);
  ok.diff = 11 * 60'000;
  ASSERT_TRUE(send(ok));
  QString shown;
  ASSERT_TRUE(takePopup(&shown));
  EXPECT_EQ(shown,
            "The difference between server time and your system time is more than 10 "
            "minutes. Your system clock was updated automatically.");
  s.MaxDiffTime = 120;
  s.Flags.reset(fSyncClock);
  ok.diff = -(125 * 60'000);
  ok.dateTime = utcNowPlus(1000);
  ASSERT_TRUE(send(ok));
  ASSERT_TRUE(takePopup(&shown));
  EXPECT_EQ(shown,
            "The difference between server time and your system time is more than 2 "
            "hours. Please update your system clock.");
  ok.diff = 9 * 60'000;
  ASSERT_TRUE(send(ok));
  EXPECT_FALSE(takePopup());
}

// A limit is said in hours only when it is whole hours; one minute in the singular; in both
// languages of the program.
TEST_F(PanelDisplay, WarningsWordTheLimitInUnitsThatFit) {
  TAKelvaneSettings& s = panel->Settings;
  s.Flags.set(fDiffWarning);
  s.Flags.reset(fSuccessMessage);
  s.Flags.reset(fSyncClock);
  struct Case {
    const char* language;
    int limit;
    const char* says;
  } cases[] = {
      {"00000409", 1, "more than 1 minute."},     {"00000409", 60, "more than 60 minutes."},
      {"00000409", 90, "more than 90 minutes."},  {"00000409", 120, "more than 2 hours."},
      {"00000407", 1, "mehr als 1 Minute."},      {"00000407", 90, "mehr als 90 Minuten."},
      {"00000407", 150, "mehr als 150 Minuten."}, {"00000407", 180, "mehr als 3 Stunden."},
  };
  double at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.limit));
    panel->Views->LanguageMenu().SetLanguage(QLatin1String(c.language), -1);
    s.MaxDiffTime = c.limit;
    Record r;
    r.dateTime = utcNowPlus(int64_t(at += 1000));
    r.diff = (c.limit + 1) * 60'000;
    ASSERT_TRUE(send(r));
    QString shown;
    ASSERT_TRUE(takePopup(&shown));
    EXPECT_TRUE(shown.contains(QString::fromUtf8(c.says))) << qPrintable(shown);
  }

  // The warning of a stale clock follows the same rule.
  panel->Views->LanguageMenu().SetLanguage(QStringLiteral("00000409"), -1);
  s.Flags.set(fSyncClock);
  s.Flags.set(fWarningMessage);
  s.WarningTime = 90;
  panel->Display->LastSyncTime = utcNowPlus(-91 * 60'000);
  panel->Display->NoSyncWarned = false;
  panel->Display->LocalTimerTimer();
  QString shown;
  ASSERT_TRUE(takePopup(&shown));
  EXPECT_EQ(shown,
            "Your system clock was not synchronized for 90 minutes. Please check your settings");
}

// A result's sound that cannot play is said where the result shows: in place of the server
// after a success, after the error's text after a failure.
TEST_F(PanelDisplay, AResultSoundThatCannotPlayIsSaid) {
  panel->SoundPlayer = std::make_unique<paneltest::FakePlayer>(&played, "SOUND_MISSING");
  Record ok;
  ok.dateTime = utcNowPlus(0);
  ok.diff = 750;
  ASSERT_TRUE(send(ok));
  EXPECT_EQ(played, std::vector<QString>{"/sounds/ok.wav"});
  EXPECT_EQ(panel->StatusPanel2->text(),
            "  " + FormatText(text("SOUND_MISSING"), {"/sounds/ok.wav"}));
  Record failed;
  failed.dateTime = utcNowPlus(0);
  failed.errorCode = 4;
  ASSERT_TRUE(send(failed));
  EXPECT_EQ(
      panel->StatusPanel2->text(),
      "  " + text("MSG_TIMEOUT") + "  " + FormatText(text("SOUND_MISSING"), {"/sounds/error.wav"}));
}

// The program's player plays no file it cannot, and says why, as the settings' check does.
TEST(EffectPlayer, AFileThatCannotPlaySaysWhy) {
  kvtest::Stage stage;
  const QString dir = QString::fromStdString(stage.dir());
  QFile wav(dir + "/chime.wav");
  ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
  wav.close();
  const struct {
    QString file;
    const char* fault;
  } cases[] = {{QString(), "SOUND_MISSING"},
               {dir + "/nowhere.wav", "SOUND_MISSING"},
               {dir, "SOUND_NOTAFILE"},
               {"/dev/null", "SOUND_NOTAFILE"}};
  TKVEffectPlayer player;
  for (const auto& c : cases) {
    const char* fault = player.Play(c.file);
    EXPECT_STREQ(fault, c.fault) << c.file.toStdString();
    EXPECT_STREQ(SoundFileFault(c.file), c.fault) << c.file.toStdString();
  }
  EXPECT_EQ(SoundFileFault(wav.fileName()), nullptr);
}

TEST_F(PanelDisplay, StatusOfTheLastSynchronizationShowsAtStart) {
  // A second panel on the same stage, started after the service stored a result.
  panel->ExitRequested = true;
  panel->close();
  panel.reset();
  TAKelvaneClockStatus status;
  status.Host = "stored.example.org";
  status.Mode = 5;
  status.DateTime = 36925.5;
  status.Diff = -65250;
  status.Sync = true;
  ASSERT_TRUE(status.WriteStatus());
  panel = std::make_unique<TKelvanePanel>();
  panel->SoundPlayer = std::make_unique<paneltest::FakePlayer>(&played);
  ASSERT_TRUE(start());
  EXPECT_EQ(panel->Display->LastSyncTime, 36925.5);
  EXPECT_EQ(panel->StatusPanel2->text(), "  NIST: stored.example.org");
  EXPECT_EQ(panel->DiffDisplay->Caption(), "-1:05,250");
  EXPECT_TRUE(panel->ServerTimeDisplay->Caption().startsWith("12:00:00"));
  EXPECT_FALSE(panel->Display->NoSyncWarned);
  EXPECT_TRUE(panel->ServerTimer->isActive());
  EXPECT_EQ(panel->ServerTimer->interval(), 2000);
  EXPECT_TRUE(played.empty());
  EXPECT_FALSE(takePopup());
}

}  // namespace

// Update with the clock an hour off: the warning is what the user sees, and "successfully
// updated" never shows for a clock the service left alone.
TEST_F(PanelDisplay, UpdateBeyondTheMaximumShowsTheWarningNotTheSuccess) {
  TAKelvaneSettings& s = panel->Settings;
  s.SyncMinDiff = 500;
  auto warning = [](int minutes, bool set) {
    return QString(
               "The difference between server time and your system time is more than %1 "
               "minutes. ")
               .arg(minutes) +
           (set ? "Your system clock was updated automatically."
                : "Please update your system clock.");
  };
  const QString success =
      "Your system clock was successfully updated using time server 'ntp.example.org'";
  struct Case {
    const char* what;
    bool adjust;      // Adjust System Clock instead of Update
    int maxDiffTime;  // minutes; 0: no difference warning
    int syncMaxDiff;  // ms
    int32_t diff;
    QString popup;  // empty: none
  } cases[] = {
      {"61 min off, beyond the maximum", false, 60, 600000, 61 * 60'000, warning(60, false)},
      {"the same without the warning", false, 0, 600000, 61 * 60'000, QString()},
      {"below the minimum", false, 60, 600000, 400, QString()},
      {"set, and the warning is due: it wins", false, 5, 0, 9 * 60'000, warning(5, true)},
      {"set, no warning due", false, 60, 600000, 5 * 60'000, success},
      {"adjusted whatever the limits", true, 60, 600000, 61 * 60'000, warning(60, true)},
      {"adjusted, no warning", true, 0, 600000, 61 * 60'000, success},
  };
  int64_t at = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.Flags.set(fDiffWarning, c.maxDiffTime > 0);
    s.MaxDiffTime = c.maxDiffTime;
    s.SyncMaxDiff = c.syncMaxDiff;
    popup->hide();
    if (c.adjust)
      panel->ServiceControl->SyncItemClick();
    else
      panel->ServiceControl->UpdateBtnClick();
    Record r;
    r.dateTime = utcNowPlus(at += 1000);
    r.hostName = "ntp.example.org";
    r.diff = c.diff;
    ASSERT_TRUE(send(r));
    QString shown;
    QColor colour;
    if (c.popup.isEmpty()) {
      EXPECT_FALSE(takePopup(&shown)) << qPrintable(shown);
      continue;
    }
    ASSERT_TRUE(takePopup(&shown, &colour));
    EXPECT_EQ(shown, c.popup);
    EXPECT_EQ(colour, c.popup == success ? QColor(0, 0, 128) : QColor(255, 0, 0));
  }
  // Beyond the maximum the Max. label stays lit: the clock was left alone.
  s.SyncMaxDiff = 600000;
  panel->ServiceControl->UpdateBtnClick();
  Record r;
  r.dateTime = utcNowPlus(at + 1000);
  r.hostName = "ntp.example.org";
  r.diff = 61 * 60'000;
  ASSERT_TRUE(send(r));
  EXPECT_TRUE(lit(panel->DiffMaxLabel));
  EXPECT_TRUE(dim(panel->DiffSyncLabel));
}

// A locale whose short date is "12/12/26": the digits have no "/", so the date shows with
// dashes instead of gaps.
TEST_F(PanelDisplay, DatesShowWithSeparatorsTheDigitsDraw) {
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  Record ok;
  ok.dateTime = 36925.5;  // 2001-02-03 12:00 UTC
  ok.hostName = "ntp.example.org";
  ok.diff = 750;
  ASSERT_TRUE(send(ok));
  panel->Display->LocalTimerTimer();
  const QString server = panel->ServerDateDisplay->Caption();
  const QString local = panel->LocalDateDisplay->Caption();
  QLocale::setDefault(previous);
  EXPECT_EQ(server, "2-3-01");
  EXPECT_FALSE(local.contains(u'/')) << local.toStdString();
  EXPECT_EQ(local.count(u'-'), 2) << local.toStdString();
}

// After Adjust the clock is set beyond the limits: Sync lights, Min. and Max. stay unlit,
// as the notification says.
TEST_F(PanelDisplay, AForcedAdjustmentLightsSyncNotTheLimits) {
  TAKelvaneSettings& s = panel->Settings;
  s.SyncMaxDiff = 600000;
  s.Flags.reset(fSuccessMessage);
  panel->ServiceControl->SyncItemClick();
  Record r;
  r.dateTime = utcNowPlus(1000);
  r.hostName = "ntp.example.org";
  r.diff = 61 * 60'000;
  ASSERT_TRUE(send(r));
  EXPECT_TRUE(lit(panel->DiffSyncLabel));
  EXPECT_TRUE(dim(panel->DiffMaxLabel));
  EXPECT_TRUE(dim(panel->DiffMinLabel));
}
