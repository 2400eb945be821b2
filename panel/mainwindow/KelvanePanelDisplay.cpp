// The main window's display: the local clock, the result of the last synchronization with
// its status labels, and what the panel does with each result the service sends.
#include "panel/mainwindow/KelvanePanelDisplay.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QStatusTipEvent>
#include <QTimeZone>
#include <cmath>
#include <cstdlib>

#include "components/controls/ADigitalDisplay.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "components/language/QtTranslations.h"
#include "panel/mainwindow/PanelStatusBar.h"
#include "panel/mainwindow/SoundPlayer.h"
#include "panel/popup/KVPanelPopupForm.h"
#include "panel/skinpack/SkinPack.h"
#include "platform/clock/clock.h"
#include "settings/Protocols.h"
#include "settings/SyncResultRecord.h"
#include "settings/TimeFormats.h"

namespace winmsg = platform::winmsg;

namespace {

constexpr int64_t kMsPerMinute = 60'000;

// The error texts of the string table by error value; values without one show the
// service's own text.
struct TErrorText {
  int32_t code;
  const char* key;
};
constexpr TErrorText kErrorTexts[] = {
    {2, "MSG_INVALID_HOST"},   {3, "MSG_CONNECT_FAILED"},     {4, "MSG_TIMEOUT"},
    {5, "MSG_INVALID_FORMAT"}, {6, "MSG_PROXY_INVALID"},      {7, "MSG_PROXY_TIMEOUT"},
    {8, "MSG_PROXY_DENIED"},   {9, "MSG_PROXY_LOGIN_FAILED"},
};

// A time the calendar knows (years 1 to 9999); anything else counts as none.
bool validTime(platform::TDateTime t) {
  return std::isfinite(t) && t != 0 && t >= -693593.0 && t <= 2958466.0;
}

// Wall-clock milliseconds as a date and time without a zone, for formatting.
QDateTime wallClock(int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

void showClock(TADigitalDisplay* day, TADigitalDisplay* date, TADigitalDisplay* time,
               int64_t wallMs, const QLocale& names) {
  const QDateTime dt = wallClock(wallMs);
  // The system's formats, with the day and month names of the window's language. Marks of
  // the formats that the digits cannot draw show as dashes, not gaps.
  const QLocale system;
  day->SetCaption(names.toString(dt, QStringLiteral("ddd")));
  date->SetCaption(TADigitalDisplay::DrawableText(
      names.toString(dt.date(), system.dateFormat(QLocale::ShortFormat))));
  time->SetCaption(
      TADigitalDisplay::DrawableText(names.toString(dt.time(), LongTimeFormat(system))));
}

// A limit in minutes as the warnings word it: whole hours when it is more than an hour and
// divides into hours, otherwise minutes ("more than 90 minutes", never "1 hours"); a single
// minute in the singular. More than an hour is never one hour, so hours need no singular.
struct TLimitWording {
  const char* key;
  int count;
};
TLimitWording limitWording(int minutes, const char* hoursKey, const char* minutesKey,
                           const char* minuteKey) {
  if (minutes > 60 && minutes % 60 == 0) return {hoursKey, minutes / 60};
  return {minutes == 1 ? minuteKey : minutesKey, minutes};
}

}  // namespace

TKelvanePanelDisplay::TKelvanePanelDisplay(TKelvanePanelDisplayWindow window)
    : w_(std::move(window)) {}

QString TKelvanePanelDisplay::ProtocolName(int mode) {
  return QString::fromLatin1(ProtocolText(mode));
}

TDifferenceText TKelvanePanelDisplay::FormatDifference(int64_t diff) {
  TDifferenceText r;
  r.Negative = diff < 0;
  // The magnitude in unsigned arithmetic: the most negative difference has no positive twin.
  const uint64_t d = r.Negative ? uint64_t(0) - uint64_t(diff) : uint64_t(diff);
  uint64_t s = d / 1000;
  const uint64_t ms = d % 1000;
  const QChar zero(u'0');
  if (s < 60) {
    r.Text = QStringLiteral("%1.%2").arg(s).arg(ms, 3, 10, zero);
    r.UnitKey = "DISPLAY_SECONDS";
    return r;
  }
  uint64_t m = s / 60;
  s %= 60;
  if (m <= 60) {
    r.Text = QStringLiteral("%1:%2,%3").arg(m).arg(s, 2, 10, zero).arg(ms, 3, 10, zero);
    r.UnitKey = "DISPLAY_MINUTES";
    return r;
  }
  const uint64_t h = m / 60;
  m %= 60;
  r.Text = QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, zero).arg(s, 2, 10, zero);
  r.UnitKey = "DISPLAY_HOURS";
  return r;
}

QColor TKelvanePanelDisplay::LabelColour(const QLabel* label) {
  return label->property("kvColour").value<QColor>();
}

void TKelvanePanelDisplay::SetLabelState(QLabel* label, bool lit) {
  const QColor colour = lit ? w_.LocalPanel->SkinTextColor() : DimColour;
  label->setProperty("kvColour", colour);
  // The label's own sheet outranks the skin's rule for status labels. It names the label, so
  // the label's tooltip, which Qt styles with the label's sheet, keeps the tooltip colours.
  label->setStyleSheet(
      QStringLiteral("QLabel#%1 { color: %2; }").arg(label->objectName(), colour.name()));
}

void TKelvanePanelDisplay::ShowPopup(const QString& text, bool error) {
  if (KVPanelPopupForm) KVPanelPopupForm->ShowPopup(text, error);
}

void TKelvanePanelDisplay::TimeClientError(int) {
  SetLabelState(w_.ServerErrorLabel, true);
  ErrorBlink = true;
}

void TKelvanePanelDisplay::LocalTimerTimer() {
  const platform::TimeZoneInfo zone = platform::timeZoneInfo();
  SetLabelState(w_.LocalDaylightLabel, zone.daylightInForce);
  w_.ServerErrorLabel->setVisible(ErrorBlink ? w_.ServerErrorLabel->isHidden() : true);
  w_.DiffSyncDisplay->setVisible(Approximating ? w_.DiffSyncDisplay->isHidden() : false);

  const int64_t nowMs = platform::nowUtcMs();
  showClock(w_.LocalDayDisplay, w_.LocalDateDisplay, w_.LocalTimeDisplay,
            platform::utcToLocalMs(nowMs), languageLocale());

  if (w_.Settings.Flags.test(fSyncClock) && w_.Settings.Flags.test(fWarningMessage) &&
      validTime(LastSyncTime) && !NoSyncWarned) {
    const int64_t minutes = (nowMs - platform::dateTimeToUnixMs(LastSyncTime)) / kMsPerMinute;
    if (minutes >= w_.Settings.WarningTime) {
      NoSyncWarned = true;
      const TLimitWording w = limitWording(w_.Settings.WarningTime, "MSG_NOSYNC_HOURS",
                                           "MSG_NOSYNC_MINUTES", "MSG_NOSYNC_MINUTE");
      ShowPopup(FormatText(w_.Text(w.key), {w.count}), true);
    }
  }
}

void TKelvanePanelDisplay::ServerTimerTimer() {
  // Read every time, shown only when it holds a synchronization the displays do not show
  // yet: showing the same status again would clear an error the last result lit and let the
  // no-synchronization warning come back every two seconds. While an approximation runs its
  // records drive the displays.
  try {
    ClockStatus.ReadStatus();
  } catch (const std::exception&) {
    return;  // a damaged record is shown at the next start; not every two seconds
  }
  if (Approximating || !validTime(ClockStatus.DateTime) || ClockStatus.DateTime == LastSyncTime)
    return;
  LastSyncTime = ClockStatus.DateTime;
  ShowSyncStatus(QString::fromStdString(ClockStatus.Host), ClockStatus.Mode, LastSyncTime,
                 ClockStatus.Diff, false);
}

intptr_t TKelvanePanelDisplay::WMCopyData(const winmsg::Message& message) {
  // Only the record the service sends: dwData 0 and exactly its size (or no data at all).
  if (message.copyDataId != 0) return 0;
  const std::size_t size = message.copyData.size();
  if (size != 0 && size != kSyncResultRecordSize) return 0;

  SetLabelState(w_.ServerActiveLabel, true);
  TKelvaneSyncResult r;
  if (kelvane::ReadSyncResultRecord(message.copyData.data(), size, r)) {
    const QString host = QString::fromStdString(r.HostName);
    // An approximation's last record ends a walk that has set the clock.
    const bool approximationEnds = Approximating && !r.Approximating;
    if (r.ErrorCode <= 0) {
      if (validTime(r.DateTime)) LastSyncTime = r.DateTime;
      ShowSyncStatus(host, r.Mode, r.DateTime, r.Diff, r.Approximating);
      if (!r.Approximating) {
        // The success text says the clock was set: it is not shown for a result that left the
        // clock alone, nor over the difference warning this result has just brought up.
        const bool clockSet = resultSetClock_ || AdjustRequested || approximationEnds;
        AdjustRequested = false;
        // A sound that cannot play is said where the result shows.
        const QString soundFault = playResultSound(fSuccessSound, w_.Settings.SuccessSound);
        if (!soundFault.isEmpty()) w_.SetStatusText(w_.StatusPanel2, nullptr, soundFault);
        if (w_.Settings.Flags.test(fSuccessMessage) && clockSet && !diffWarningShown_)
          ShowPopup(FormatText(w_.Text("MSG_SYNC_SUCCESS"), {host}), false);
      }
    } else {
      QString text = QString::fromStdString(r.ErrorText);
      const char* key = nullptr;
      for (const TErrorText& e : kErrorTexts)
        if (e.code == r.ErrorCode) key = e.key;
      if (key) text = w_.Text(key);
      AdjustRequested = false;
      ErrorBlink = true;
      SetLabelState(w_.ServerErrorLabel, true);
      // A sound that cannot play is said after the error.
      const QString soundFault = playResultSound(fErrorSound, w_.Settings.ErrorSound);
      if (soundFault.isEmpty())
        w_.SetStatusText(w_.StatusPanel2, key, text);
      else
        w_.SetStatusText(w_.StatusPanel2, nullptr, text + QStringLiteral("  ") + soundFault);
      if (w_.Settings.Flags.test(fErrorMessage))
        ShowPopup(
            FormatText(w_.Text("MSG_SYNC_FAILED"), {host}) + QStringLiteral("\r\n\r\n") + text,
            true);
    }
  }
  w_.UpdateView();
  return 0;
}

QString TKelvanePanelDisplay::playResultSound(TAKelvaneFlag flag, const std::string& file) {
  if (!w_.Settings.Flags.test(flag) || file.empty() || !w_.SoundPlayer) return QString();
  const QString name = QString::fromStdString(file);
  const char* fault = w_.SoundPlayer->Play(name);
  return fault ? FormatText(w_.Text(fault), {name}) : QString();
}

void TKelvanePanelDisplay::setServerDisplays(const QString& host, int mode, int64_t localServerMs) {
  showClock(w_.ServerDayDisplay, w_.ServerDateDisplay, w_.ServerTimeDisplay, localServerMs,
            languageLocale());
  serverShown_ = {host, mode, localServerMs, true};
  const QString source = ProtocolName(mode) + QStringLiteral(": ") + host;
  w_.TrayIcon->SetHint(TPanelStatusBar::PlainToolTip(
      w_.Text("LAST_UPDATE") + u' ' + w_.ServerDateDisplay->Caption() + u' ' +
      w_.ServerTimeDisplay->Caption() + QStringLiteral("\r\n") + source));
}

void TKelvanePanelDisplay::ShowSyncStatus(const QString& host, int mode, platform::TDateTime time,
                                          int64_t diff, bool approximating) {
  if (!validTime(time)) return;

  // The server's time in local time, by the zone's offset now.
  const int offsetMinutes = -platform::timeZoneInfo().currentBias();
  const int64_t localServerMs = platform::dateTimeToUnixMs(time) + offsetMinutes * kMsPerMinute;
  const QString source = ProtocolName(mode) + QStringLiteral(": ") + host;

  diffWarningShown_ = false;
  resultSetClock_ = false;
  // During an approximation the server displays keep the result that began it.
  if (!Approximating) {
    setServerDisplays(host, mode, localServerMs);
    w_.SetStatusText(w_.StatusPanel2, nullptr, source);
  }

  Approximating = approximating;
  SetLabelState(w_.DiffApproxLabel, approximating);
  if (approximating) {
    SetLabelState(w_.LocalSyncLabel, false);
    SetLabelState(w_.DiffSyncLabel, false);
  }

  const TDifferenceText d = FormatDifference(diff);
  w_.DiffSyncDisplay->SetUpArrow(!d.Negative);
  w_.DiffSyncDisplay->SetDownArrow(d.Negative);
  w_.DiffDisplay->SetCaption((d.Negative ? u'-' : u'+') + d.Text);
  diffUnitKey_ = d.UnitKey;
  w_.DiffUnitDisplay->SetCaption(w_.Text(d.UnitKey));

  if (approximating) {
    SetLabelState(w_.DiffSyncLabel, true);
    SetLabelState(w_.DiffMinLabel, false);
    SetLabelState(w_.DiffMaxLabel, false);
    return;
  }

  w_.SetStatusText(w_.StatusPanel2, nullptr, source);
  SetLabelState(w_.ServerErrorLabel, false);
  w_.ServerErrorLabel->setVisible(true);
  ErrorBlink = false;
  // The clock counts as synchronized again once no approximation is walking it.
  SetLabelState(w_.LocalSyncLabel, true);

  const uint64_t absDiff = diff < 0 ? uint64_t(0) - uint64_t(diff) : uint64_t(diff);
  const bool belowMin = absDiff < uint64_t(std::max(w_.Settings.SyncMinDiff, 0));
  const bool aboveMax = w_.Settings.SyncMaxDiff > 0 && absDiff > uint64_t(w_.Settings.SyncMaxDiff);

  // The difference warning is about a result that has just come; the status shown at start
  // is an old one.
  if (w_.Settings.Flags.test(fDiffWarning) && !ShowingStoredStatus && w_.Settings.MaxDiffTime > 0 &&
      absDiff / uint64_t(kMsPerMinute) >= uint64_t(w_.Settings.MaxDiffTime)) {
    const TLimitWording w = limitWording(w_.Settings.MaxDiffTime, "MSG_DIFF_HOURS",
                                         "MSG_DIFF_MINUTES", "MSG_DIFF_MINUTE");
    const bool setAutomatically =
        AdjustRequested || (w_.Settings.Flags.test(fSyncClock) && !belowMin && !aboveMax);
    ShowPopup(FormatText(w_.Text(w.key), {w.count}) + u' ' +
                  w_.Text(setAutomatically ? "MSG_SYNC_AUTO" : "MSG_SYNC_CHECK"),
              true);
    NoSyncWarned = true;
    diffWarningShown_ = true;
  }
  resultSetClock_ = w_.Settings.Flags.test(fSyncClock) && !belowMin && !aboveMax;

  // A forced adjustment sets the clock whatever the limits say: the labels say so too.
  const bool forced = AdjustRequested;
  if (w_.Settings.Flags.test(fSyncClock) || forced) {
    SetLabelState(w_.DiffMinLabel, belowMin && !forced);
    SetLabelState(w_.DiffMaxLabel, aboveMax && !forced);
    SetLabelState(w_.DiffSyncLabel, forced || (!belowMin && !aboveMax));
    NoSyncWarned = false;
  }
}

QLocale TKelvanePanelDisplay::languageLocale() const {
  return LocaleOfLocaleId(QFileInfo(w_.Language->FileName()).completeBaseName());
}

void TKelvanePanelDisplay::Retranslate() {
  if (diffUnitKey_) w_.DiffUnitDisplay->SetCaption(w_.Text(diffUnitKey_));
  showClock(w_.LocalDayDisplay, w_.LocalDateDisplay, w_.LocalTimeDisplay,
            platform::utcToLocalMs(platform::nowUtcMs()), languageLocale());
  if (serverShown_.valid)
    setServerDisplays(serverShown_.host, serverShown_.mode, serverShown_.localServerMs);
}
