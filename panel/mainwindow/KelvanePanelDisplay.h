#pragma once
// The main window's display: the local clock, the result of the last synchronization with its
// status labels, and what the panel does with each result the service sends (the
// difference, the warnings, the sounds and messages of success and failure).
#include <QColor>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/core/datetime.h"
#include "platform/winmsg/winmsg.h"
#include "settings/AKelvaneClockStatus.h"
#include "settings/AKelvaneSettings.h"

class QLabel;
class TADigitalDisplay;
class TASimpleLanguage;
class TKVSoundPlayer;
class TbsSkinPanel;
class TbsSkinStatusPanel;
class TbsTrayIcon;

// What the display reaches of its window, and no more: the clocks and labels it shows a
// result on, the tray's hint and the status bar's text, the settings it reads, the texts,
// the language the clocks name days in, and the sounds. The window fills it in once its
// controls exist.
struct TKelvanePanelDisplayWindow {
  TbsSkinPanel* LocalPanel = nullptr;
  TADigitalDisplay* LocalDayDisplay = nullptr;
  TADigitalDisplay* LocalDateDisplay = nullptr;
  TADigitalDisplay* LocalTimeDisplay = nullptr;
  QLabel* LocalDaylightLabel = nullptr;
  QLabel* LocalSyncLabel = nullptr;
  TADigitalDisplay* ServerDayDisplay = nullptr;
  TADigitalDisplay* ServerDateDisplay = nullptr;
  TADigitalDisplay* ServerTimeDisplay = nullptr;
  QLabel* ServerActiveLabel = nullptr;
  QLabel* ServerErrorLabel = nullptr;
  TADigitalDisplay* DiffSyncDisplay = nullptr;
  TADigitalDisplay* DiffDisplay = nullptr;
  TADigitalDisplay* DiffUnitDisplay = nullptr;
  QLabel* DiffSyncLabel = nullptr;
  QLabel* DiffApproxLabel = nullptr;
  QLabel* DiffMinLabel = nullptr;
  QLabel* DiffMaxLabel = nullptr;
  TbsSkinStatusPanel* StatusPanel2 = nullptr;
  TbsTrayIcon* TrayIcon = nullptr;
  const TASimpleLanguage* Language = nullptr;
  // The window's own, not copies: the settings change under the display, and a test puts
  // its own player in.
  const TAKelvaneSettings& Settings;
  const std::unique_ptr<TKVSoundPlayer>& SoundPlayer;
  // A text of the window's string table.
  std::function<QString(const char* key)> Text;
  // Shows a text in a panel of the status bar (TPanelStatusBar::SetStatusText).
  std::function<void(QLabel* panel, const char* key, const QString& text)> SetStatusText;
  // The commands and views follow a change of state (the views' UpdateView).
  std::function<void()> UpdateView;
};

// A difference as the difference panel shows it.
struct TDifferenceText {
  bool Negative = false;
  QString Text;         // without the sign: "1:05,250"
  const char* UnitKey;  // string-table key of the unit
};

class TKelvanePanelDisplay {
 public:
  explicit TKelvanePanelDisplay(TKelvanePanelDisplayWindow window);

  // A result record of the service; anything but an empty message or a whole record with
  // dwData 0 is ignored.
  intptr_t WMCopyData(const platform::winmsg::Message& message);
  void LocalTimerTimer();
  // The stored clock status, every 2 s: shows a synchronization that no message brought.
  void ServerTimerTimer();
  // Shows one result (time UTC; 0 = none yet, nothing changes).
  void ShowSyncStatus(const QString& host, int mode, platform::TDateTime time, int64_t diff,
                      bool approximating);
  void SetLabelState(QLabel* label, bool lit);
  // The colour a status label shows (invalid before the first skin).
  static QColor LabelColour(const QLabel* label);
  void ShowPopup(const QString& text, bool error);
  void TimeClientError(int);
  static TDifferenceText FormatDifference(int64_t diff);
  static QString ProtocolName(int mode);
  // Shows again, in the language now loaded, what the displays took from the string table.
  void Retranslate();
  // The language the clocks name days and months in: the window's; the formats of the
  // dates and times stay the system's.
  QLocale languageLocale() const;

  TAKelvaneClockStatus ClockStatus;
  platform::TDateTime LastSyncTime = 0;
  // The colour of an unlit status label in the skin in effect.
  QColor DimColour;
  bool NoSyncWarned = false;
  bool ErrorBlink = false;
  bool Approximating = false;
  // The start-up shows the stored status: no warning is about it.
  bool ShowingStoredStatus = false;
  // The clock is to be set whatever the thresholds say (the user asked for it).
  bool AdjustRequested = false;

 private:
  // Plays a result's sound when its flag is set and it names a file; what kept it from
  // playing, in words, or empty.
  QString playResultSound(TAKelvaneFlag flag, const std::string& file);
  void setServerDisplays(const QString& host, int mode, int64_t localServerMs);

  const TKelvanePanelDisplayWindow w_;
  const char* diffUnitKey_ = nullptr;
  struct {
    QString host;
    int mode = 0;
    int64_t localServerMs = 0;
    bool valid = false;
  } serverShown_;                  // what the server displays and the tray hint show
  bool diffWarningShown_ = false;  // the last result brought up the difference warning
  bool resultSetClock_ = false;    // the last result's difference was one the service sets
};
