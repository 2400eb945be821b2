// The settings dialog's General and Synchronization pages: when the panel and the tray clock
// start, when the service synchronizes (at start-up, on a network connection, periodically or
// once a day) and how it sets the clock.
#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "panel/settingsform/SettingsFormControls.h"

using namespace settingsform;

namespace {

// The button of the daily-time edit that opens the hour menu.
QIcon hourMenuIcon() {
  // Draws the edit button's icon: a dark grey triangle pointing down, on a transparent 16 by 16
  // pixmap.
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x40, 0x40, 0x40));
  const QPointF arrow[] = {{4, 6}, {12, 6}, {8, 11}};
  p.drawPolygon(arrow, 3);
  p.end();
  return QIcon(pixmap);
}

}  // namespace

// Builds the General page: the start-up group, with the tray option indented under the
// Configuration Panel option, and the Schedule group. Also builds the hour menu that the
// daily-time edit's button opens.
void TKVPanelSettingsForm::createGeneralPage() {
  StartupGroup = makeGroup(GeneralTab, "StartupGroup", "Startup Settings");
  AutoStartBtn =
      makeCheck(StartupGroup, "AutoStartBtn", "Start Configuration Panel on Windows startup");
  AutoStartTrayBtn = makeCheck(StartupGroup, "AutoStartTrayBtn", "Start in tray mode");
  AutoStartTrayClockBtn =
      makeCheck(StartupGroup, "AutoStartTrayClockBtn", "Start Tray Clock on Windows startup");
  auto* s = new QVBoxLayout(StartupGroup);
  s->addWidget(AutoStartBtn);
  s->addLayout(row({AutoStartTrayBtn}, kIndent));
  s->addWidget(AutoStartTrayClockBtn);

  ScheduleGroup = makeGroup(GeneralTab, "ScheduleGroup", "Schedule");
  // Only the Every and Once a day radios join this group, so only one of those two can be checked.
  // At Startup, Delayed, Automatically and Periodically are plain checks that can be on together.
  scheduleGroup_ = new QButtonGroup(this);
  ScheduleStartupBtn = makeCheck(ScheduleGroup, "ScheduleStartupBtn", "At Startup");
  ScheduleDelayBtn = makeCheck(ScheduleGroup, "ScheduleDelayBtn", "Delayed");
  ScheduleDelayEdit = makeSpin(ScheduleGroup, "ScheduleDelayEdit", 1, 99);
  ScheduleDelayCombo = makeCombo(ScheduleGroup, "ScheduleDelayCombo", largeUnits());
  ScheduleAutoBtn = makeCheck(ScheduleGroup, "ScheduleAutoBtn",
                              "Automatically, if network connection is available");
  SchedulePeriodicBtn = makeCheck(ScheduleGroup, "SchedulePeriodicBtn", "Periodically");
  ScheduleIntervalBtn = makeRadio(ScheduleGroup, "ScheduleIntervalBtn", "Every", scheduleGroup_);
  ScheduleIntervalEdit = makeSpin(ScheduleGroup, "ScheduleIntervalEdit", 1, 99);
  ScheduleIntervalCombo = makeCombo(ScheduleGroup, "ScheduleIntervalCombo", largeUnits());
  ScheduleDailyBtn = makeRadio(ScheduleGroup, "ScheduleDailyBtn", "Once a day at", scheduleGroup_);
  ScheduleDailyEdit = makeEdit(ScheduleGroup, "ScheduleDailyEdit");
  // Hours and minutes; the first hour digit may be left blank.
  ScheduleDailyEdit->setInputMask(QStringLiteral("09:99;_"));
  // The starting text matches the hour menu's checked 12:00 and the 12:00 that GetScheduleTime
  // falls back to.
  ScheduleDailyEdit->setText(QStringLiteral("12:00"));
  ScheduleDailyEdit->setFixedWidth(80);
  // The trailing action is kept as ScheduleDailyEditButton. ScheduleDailyEditButtonClick below
  // pops up the hour menu for it.
  ScheduleDailyEditButton =
      ScheduleDailyEdit->addAction(hourMenuIcon(), QLineEdit::TrailingPosition);

  // Column 0 is an empty indent column, so the child options start in column 1 under their parent
  // check. Column 4 stretches, which keeps the spin boxes and combos packed to the left. The daily
  // edit spans columns 2 and 3 so that it lines up with the spin and combo pairs above it.
  auto* g = new QGridLayout(ScheduleGroup);
  g->setColumnMinimumWidth(0, kIndent);
  g->setColumnStretch(4, 1);
  g->addWidget(ScheduleStartupBtn, 0, 0, 1, 4);
  g->addWidget(ScheduleDelayBtn, 1, 1);
  g->addWidget(ScheduleDelayEdit, 1, 2);
  g->addWidget(ScheduleDelayCombo, 1, 3);
  g->addWidget(ScheduleAutoBtn, 2, 0, 1, 5);
  g->addWidget(SchedulePeriodicBtn, 3, 0, 1, 4);
  g->addWidget(ScheduleIntervalBtn, 4, 1);
  g->addWidget(ScheduleIntervalEdit, 4, 2);
  g->addWidget(ScheduleIntervalCombo, 4, 3);
  g->addWidget(ScheduleDailyBtn, 5, 1);
  g->addWidget(ScheduleDailyEdit, 5, 2, 1, 2);

  // Holds 24 checkable actions, "00:00" to "23:00", each carrying its hour as data. The exclusive
  // group means checking one action unchecks the one checked before.
  TimePopup = named(new QMenu(this), "TimePopup");
  auto* hours = new QActionGroup(TimePopup);
  hours->setExclusive(true);
  for (int h = 0; h < 24; ++h) {
    QAction* a = TimePopup->addAction(QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0')));
    a->setCheckable(true);
    a->setData(h);
    a->setChecked(h == 12);
    hours->addAction(a);
  }

  auto* v = new QVBoxLayout(GeneralTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(StartupGroup);
  v->addWidget(ScheduleGroup);
  v->addStretch(1);
}

// Builds the Synchronization page. Two indent columns nest the successive-approximation choices
// one level below the adjustment radios. The two button groups make single step vs successive, and
// always vs if-less-than, exclusive pairs independent of each other.
void TKVPanelSettingsForm::createSyncPage() {
  SyncGroup = makeGroup(SyncTab, "SyncGroup", "Synchronization Settings");
  QWidget* s = SyncGroup;
  adjustGroup_ = new QButtonGroup(this);
  successiveGroup_ = new QButtonGroup(this);
  SyncClockBtn = makeCheck(s, "SyncClockBtn", "Synchronize system clock");
  SyncMinDiffBtn = makeCheck(s, "SyncMinDiffBtn", "Ignore time differences less than");
  SyncMinDiffEdit = makeSpin(s, "SyncMinDiffEdit", 1, 999);
  SyncMinDiffCombo = makeCombo(s, "SyncMinDiffCombo", smallUnits());
  SyncMaxDiffBtn = makeCheck(s, "SyncMaxDiffBtn", "Ignore time differences bigger than");
  SyncMaxDiffEdit = makeSpin(s, "SyncMaxDiffEdit", 1, 999);
  SyncMaxDiffCombo = makeCombo(s, "SyncMaxDiffCombo", smallUnits());
  SyncAdjustLabel = makeLabel(s, "SyncAdjustLabel", "Clock adjustment");
  SyncSingleStepBtn =
      makeRadio(s, "SyncSingleStepBtn", "Adjust time difference in one single step", adjustGroup_);
  SyncSuccessiveBtn = makeRadio(s, "SyncSuccessiveBtn",
                                "Adjust time difference by successive approximation", adjustGroup_);
  SyncSuccessiveAlwaysBtn = makeRadio(s, "SyncSuccessiveAlwaysBtn", "Always", successiveGroup_);
  SyncSuccessiveDiffBtn =
      makeRadio(s, "SyncSuccessiveDiffBtn", "If time difference is less than", successiveGroup_);
  SyncSuccessiveDiffEdit = makeSpin(s, "SyncSuccessiveDiffEdit", 1, 999);
  SyncSuccessiveDiffCombo = makeCombo(s, "SyncSuccessiveDiffCombo", smallUnits());
  SyncMaxAdjustLabel =
      makeLabel(s, "SyncMaxAdjustLabel", "Maximum time difference adjustment per second");
  SyncMaxAdjustEdit = makeSpin(s, "SyncMaxAdjustEdit", 1, 999);
  SyncMaxAdjustUnitLabel = makeLabel(s, "SyncMaxAdjustUnitLabel", "msec");

  auto* g = new QGridLayout(s);
  g->setColumnMinimumWidth(0, kIndent);
  g->setColumnMinimumWidth(1, kIndent);
  g->setColumnStretch(5, 1);
  g->addWidget(SyncClockBtn, 0, 0, 1, 6);
  g->addWidget(SyncMinDiffBtn, 1, 1, 1, 2);
  g->addWidget(SyncMinDiffEdit, 1, 3);
  g->addWidget(SyncMinDiffCombo, 1, 4);
  g->addWidget(SyncMaxDiffBtn, 2, 1, 1, 2);
  g->addWidget(SyncMaxDiffEdit, 2, 3);
  g->addWidget(SyncMaxDiffCombo, 2, 4);
  g->addWidget(SyncAdjustLabel, 3, 1, 1, 5);
  g->addWidget(SyncSingleStepBtn, 4, 1, 1, 5);
  g->addWidget(SyncSuccessiveBtn, 5, 1, 1, 5);
  g->addWidget(SyncSuccessiveAlwaysBtn, 6, 2, 1, 4);
  g->addWidget(SyncSuccessiveDiffBtn, 7, 2);
  g->addWidget(SyncSuccessiveDiffEdit, 7, 3);
  g->addWidget(SyncSuccessiveDiffCombo, 7, 4);
  g->addLayout(row({SyncMaxAdjustLabel, SyncMaxAdjustEdit, SyncMaxAdjustUnitLabel}), 8, 2, 1, 4);
  // The empty stretching row pushes every row to the top of the group.
  g->setRowStretch(9, 1);

  auto* v = new QVBoxLayout(SyncTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(SyncGroup);
}

// Fills both pages from *Settings, so Settings must be set before this runs. Every control is
// written, whatever the previous showing left.
void TKVPanelSettingsForm::fillGeneralPages() {
  const TAKelvaneSettings& s = *Settings;
  const TAKelvaneFlags& f = s.Flags;

  // General.
  AutoStartBtn->setChecked(f.test(fAutoStart));
  // Tray mode shows checked only together with auto-start, so fAutoStartTray alone shows
  // unchecked.
  AutoStartTrayBtn->setChecked(f.test(fAutoStart) && f.test(fAutoStartTray));
  AutoStartTrayClockBtn->setChecked(f.test(fAutoStartTrayClock));

  // Synchronization.
  SyncClockBtn->setChecked(f.test(fSyncClock));
  // Both radios of each pair are set from the one flag, so each pair follows the settings whatever
  // the previous showing left checked.
  setRadio(SyncSingleStepBtn, !f.test(fSyncApprox));
  setRadio(SyncSuccessiveBtn, f.test(fSyncApprox));
  setRadio(SyncSuccessiveAlwaysBtn, f.test(fSyncApproxAlways));
  setRadio(SyncSuccessiveDiffBtn, !f.test(fSyncApproxAlways));
  // Every value shows whether its box is on or not, so that turning an option on and
  // applying stores what the user saw, never what an earlier showing left in the edit. A
  // limit that is off (0) shows its default, ready to be turned on.
  const TAKelvaneSettings defaults;
  // A limit of 0 means off. For example, SyncMinDiff 0 leaves the box unchecked while the edit
  // shows defaults.SyncMinDiff.
  SyncMinDiffBtn->setChecked(s.SyncMinDiff > 0);
  showUnitValue(SyncMinDiffEdit, SyncMinDiffCombo,
                s.SyncMinDiff > 0 ? s.SyncMinDiff : defaults.SyncMinDiff, true);
  SyncMaxDiffBtn->setChecked(s.SyncMaxDiff > 0);
  showUnitValue(SyncMaxDiffEdit, SyncMaxDiffCombo,
                s.SyncMaxDiff > 0 ? s.SyncMaxDiff : defaults.SyncMaxDiff, true);
  // Shown even when Always is chosen, so switching to the if-less-than radio starts from the
  // stored value.
  showUnitValue(SyncSuccessiveDiffEdit, SyncSuccessiveDiffCombo, s.SyncApproxDiff, true);
  SyncMaxAdjustEdit->setValue(s.SyncApproxMax);

  // Schedule.
  ScheduleStartupBtn->setChecked(f.test(fScheduleStartup));
  ScheduleDelayBtn->setChecked(f.test(fScheduleStartupDelay));
  ScheduleAutoBtn->setChecked(f.test(fScheduleAuto));
  SchedulePeriodicBtn->setChecked(f.test(fSchedulePeriodic));
  setRadio(ScheduleIntervalBtn, !f.test(fScheduleDaily));
  setRadio(ScheduleDailyBtn, f.test(fScheduleDaily));
  showUnitValue(ScheduleDelayEdit, ScheduleDelayCombo, s.ScheduleDelay, false);
  showUnitValue(ScheduleIntervalEdit, ScheduleIntervalCombo, s.ScheduleInterval, false);
  // ScheduleTime is a TDateTime. It is taken through Unix milliseconds to date parts, and only its
  // hour and minute reach the edit.
  const platform::DateTimeParts t =
      platform::unixMsToParts(platform::dateTimeToUnixMs(s.ScheduleTime));
  ScheduleDailyEdit->setText(QStringLiteral("%1:%2")
                                 .arg(t.hour, 2, 10, QLatin1Char('0'))
                                 .arg(t.minute, 2, 10, QLatin1Char('0')));
}

// Enables each control only when every option above it is checked. For example, with Synchronize
// system clock off, the min-difference edit stays disabled even when its own box is checked.
void TKVPanelSettingsForm::enableGeneralPages() {
  const bool sync = SyncClockBtn->isChecked();
  const bool successive = sync && SyncSuccessiveBtn->isChecked();
  enable({SyncMinDiffBtn, SyncMaxDiffBtn, SyncAdjustLabel, SyncSingleStepBtn, SyncSuccessiveBtn},
         sync);
  enable({SyncMinDiffEdit, SyncMinDiffCombo}, sync && SyncMinDiffBtn->isChecked());
  enable({SyncMaxDiffEdit, SyncMaxDiffCombo}, sync && SyncMaxDiffBtn->isChecked());
  enable({SyncSuccessiveAlwaysBtn, SyncSuccessiveDiffBtn, SyncMaxAdjustLabel, SyncMaxAdjustEdit,
          SyncMaxAdjustUnitLabel},
         successive);
  enable({SyncSuccessiveDiffEdit, SyncSuccessiveDiffCombo},
         successive && SyncSuccessiveDiffBtn->isChecked());

  enable({AutoStartTrayBtn}, AutoStartBtn->isChecked());
  enable({ScheduleDelayBtn}, ScheduleStartupBtn->isChecked());
  enable({ScheduleDelayEdit, ScheduleDelayCombo},
         ScheduleStartupBtn->isChecked() && ScheduleDelayBtn->isChecked());
  const bool periodic = SchedulePeriodicBtn->isChecked();
  enable({ScheduleIntervalBtn, ScheduleDailyBtn}, periodic);
  enable({ScheduleIntervalEdit, ScheduleIntervalCombo},
         periodic && ScheduleIntervalBtn->isChecked());
  enable({ScheduleDailyEdit}, periodic && ScheduleDailyBtn->isChecked());
}

// Stores both pages into *Settings. The General and Synchronization flags are only ever set here,
// so an unchecked box leaves its flag as it already was in Settings.
void TKVPanelSettingsForm::storeGeneralPages() {
  TAKelvaneSettings& s = *Settings;
  TAKelvaneFlags& f = s.Flags;

  // General.
  if (AutoStartBtn->isChecked()) {
    f.set(fAutoStart);
    if (AutoStartTrayBtn->isChecked()) f.set(fAutoStartTray);
  }
  if (AutoStartTrayClockBtn->isChecked()) f.set(fAutoStartTrayClock);

  // Synchronization.
  s.SyncMinDiff = 0;
  s.SyncMaxDiff = 0;
  if (SyncClockBtn->isChecked()) {
    f.set(fSyncClock);
    if (SyncMinDiffBtn->isChecked())
      s.SyncMinDiff = storedUnitValue(SyncMinDiffEdit, SyncMinDiffCombo, true);
    if (SyncMaxDiffBtn->isChecked())
      s.SyncMaxDiff = storedUnitValue(SyncMaxDiffEdit, SyncMaxDiffCombo, true);
    if (SyncSuccessiveBtn->isChecked()) {
      f.set(fSyncApprox);
      if (SyncSuccessiveAlwaysBtn->isChecked())
        f.set(fSyncApproxAlways);
      else
        s.SyncApproxDiff = storedUnitValue(SyncSuccessiveDiffEdit, SyncSuccessiveDiffCombo, true);
      s.SyncApproxMax = SyncMaxAdjustEdit->value();
    }
  }

  // Schedule.
  f.set(fScheduleStartup, ScheduleStartupBtn->isChecked());
  f.set(fScheduleAuto, ScheduleAutoBtn->isChecked());
  f.set(fSchedulePeriodic, SchedulePeriodicBtn->isChecked());
  f.set(fScheduleDaily, ScheduleDailyBtn->isChecked());
  // When the delay is off, fScheduleStartupDelay is left as it was and ScheduleDelay keeps its
  // earlier value.
  if (ScheduleStartupBtn->isChecked() && ScheduleDelayBtn->isChecked()) {
    f.set(fScheduleStartupDelay);
    s.ScheduleDelay = storedUnitValue(ScheduleDelayEdit, ScheduleDelayCombo, false);
  }
  // Only the chosen radio's value is stored; the other one keeps what Settings held.
  if (SchedulePeriodicBtn->isChecked()) {
    if (ScheduleIntervalBtn->isChecked())
      s.ScheduleInterval = storedUnitValue(ScheduleIntervalEdit, ScheduleIntervalCombo, false);
    else
      s.ScheduleTime = GetScheduleTime(ScheduleDailyEdit->text());
  }
}

// Parses "HH:MM" into the fraction of a day. Text without a colon gives 12:00. Each part that
// ReadDecimal rejects or that falls out of range falls back on its own, so "25:30" gives 12:30 and
// "7:75" gives 07:00.
platform::TDateTime TKVPanelSettingsForm::GetScheduleTime(const QString& text) {
  int hour = 12, minute = 0;
  const qsizetype p = text.indexOf(u':');
  if (p >= 0) {
    if (!ReadDecimal(text.left(p), hour)) hour = 12;
    if (!ReadDecimal(text.mid(p + 1), minute)) minute = 0;
    if (hour < 0 || hour > 23) hour = 12;
    if (minute < 0 || minute > 59) minute = 0;
  }
  // For example, 12:30 gives (12 × 60 + 30) × 60000 = 45,000,000 ms, which is then divided by
  // kMsPerDay.
  return double((hour * 60 + minute) * 60000LL) / double(platform::kMsPerDay);
}

// Checks the menu entry for the hour now in the edit, through the same conversion that
// fillGeneralPages uses; minutes play no part. Text that cannot be read checks 12:00. The menu
// opens centred horizontally on the cursor, with its top at the cursor.
void TKVPanelSettingsForm::ScheduleDailyEditButtonClick() {
  const platform::DateTimeParts t = platform::unixMsToParts(
      platform::dateTimeToUnixMs(GetScheduleTime(ScheduleDailyEdit->text())));
  for (QAction* a : TimePopup->actions())
    if (a->data().toInt() == t.hour) a->setChecked(true);
  const QPoint at = QCursor::pos();
  TimePopup->popup(QPoint(at.x() - TimePopup->sizeHint().width() / 2, at.y()));
}

// Copies the entry's text, for example "07:00", so choosing an hour also resets the minutes to 00.
// A null item changes nothing.
void TKVPanelSettingsForm::TimePopupClick(QAction* item) {
  if (item) ScheduleDailyEdit->setText(item->text());
}
