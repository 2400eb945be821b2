#pragma once
// The settings dialog's General page: when the panel and the tray clock start, and when the
// service synchronizes (at start-up, on a network connection, periodically or once a day),
// with the hour menu of the daily time.
#include <QWidget>

#include "platform/core/datetime.h"
#include "settings/AKelvaneSettings.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QMenu;
class QRadioButton;
class QSpinBox;

class TKVSettingsGeneralPage : public QWidget {
  Q_OBJECT
 public:
  explicit TKVSettingsGeneralPage(QWidget* parent = nullptr);

  // Fills the controls from the settings, and stores them back (the flags of this page are
  // clear when Store is called).
  void Load(const TAKelvaneSettings& settings);
  void Store(TAKelvaneSettings& settings) const;
  // Enables each control as the ones it depends on are set.
  void UpdateEnabled();

  // The time of day of a daily-time text ("hh:mm"); what cannot be read is noon, or the full
  // hour.
  static platform::TDateTime GetScheduleTime(const QString& text);
  // Whether a daily-time text is a time of day as typed: hours 0 to 23, minutes 0 to 59.
  static bool ValidScheduleTime(const QString& text);
  void ScheduleDailyEditButtonClick();
  void TimePopupClick(QAction* item);

  QGroupBox* StartupGroup = nullptr;
  QCheckBox* AutoStartBtn = nullptr;
  QCheckBox* AutoStartTrayBtn = nullptr;
  QCheckBox* AutoStartTrayClockBtn = nullptr;
  QGroupBox* ScheduleGroup = nullptr;
  QCheckBox* ScheduleStartupBtn = nullptr;
  QCheckBox* ScheduleDelayBtn = nullptr;
  QSpinBox* ScheduleDelayEdit = nullptr;
  QComboBox* ScheduleDelayCombo = nullptr;
  QCheckBox* ScheduleAutoBtn = nullptr;
  QCheckBox* SchedulePeriodicBtn = nullptr;
  QRadioButton* ScheduleIntervalBtn = nullptr;
  QSpinBox* ScheduleIntervalEdit = nullptr;
  QComboBox* ScheduleIntervalCombo = nullptr;
  QRadioButton* ScheduleDailyBtn = nullptr;
  QLineEdit* ScheduleDailyEdit = nullptr;
  QAction* ScheduleDailyEditButton = nullptr;
  QMenu* TimePopup = nullptr;

 private:
  // The interval and the daily time exclude each other; code can uncheck both.
  QButtonGroup* scheduleGroup_ = nullptr;
  // The daily time as Load showed it, and the stored time it showed.
  QString shownDailyText_;
  platform::TDateTime shownDailyTime_ = 0;
  // A tray start stored without the start at login, kept while that start stays off.
  bool keptAutoStartTray_ = false;
};
