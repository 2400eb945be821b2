// The settings dialog's General page: its controls, how they are filled and stored, and the
// hour menu of the daily time.
#include "panel/settingsform/KVSettingsGeneralPage.h"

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
  // Draws a dark grey downward triangle on a transparent 16 by 16 pixmap: its top edge runs from
  // (4,6) to (12,6) and its point is at (8,11), drawn antialiased.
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

// Builds the start-up group, the schedule group, and the hour menu that the daily-time edit's
// trailing button opens.
TKVSettingsGeneralPage::TKVSettingsGeneralPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("GeneralTab"));
  StartupGroup = makeGroup(this, "StartupGroup", "Startup Settings");
  AutoStartBtn = makeCheck(StartupGroup, "AutoStartBtn", "Start Configuration Panel at login");
  AutoStartTrayBtn = makeCheck(StartupGroup, "AutoStartTrayBtn", "Start in tray mode");
  AutoStartTrayClockBtn =
      makeCheck(StartupGroup, "AutoStartTrayClockBtn", "Start Tray Clock at login");
  auto* s = new QVBoxLayout(StartupGroup);
  s->addWidget(AutoStartBtn);
  // The tray option is indented by kIndent under the login start it depends on; UpdateEnabled
  // enables it only while that start is ticked.
  s->addLayout(row({AutoStartTrayBtn}, kIndent));
  s->addWidget(AutoStartTrayClockBtn);

  ScheduleGroup = makeGroup(this, "ScheduleGroup", "Schedule");
  scheduleGroup_ = new QButtonGroup(this);
  ScheduleStartupBtn = makeCheck(ScheduleGroup, "ScheduleStartupBtn", "At Startup");
  ScheduleDelayBtn = makeCheck(ScheduleGroup, "ScheduleDelayBtn", "Delayed");
  // The delay and the interval are each a count from 1 to 99 with a unit picked from largeUnits().
  // Load and Store pass the stored values through these pairs with showUnitValue and
  // storedUnitValue.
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
  // Noon is shown until Load replaces it with the stored time.
  ScheduleDailyEdit->setText(QStringLiteral("12:00"));
  ScheduleDailyEdit->setFixedWidth(80);
  // addAction places the icon button inside the edit at its trailing end. Its triggered signal is
  // what opens the hour menu.
  ScheduleDailyEditButton =
      ScheduleDailyEdit->addAction(hourMenuIcon(), QLineEdit::TrailingPosition);

  // Column 0 is the indent under the main checkboxes. Column 4 stays empty and takes the spare
  // width, so the spin boxes and combos keep their size.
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

  // The menu lists 00:00 to 23:00 as one checkable action per hour, each carrying its hour as
  // data. The exclusive action group keeps one action ticked, noon at first.
  TimePopup = named(new QMenu(this), "TimePopup");
  auto* hours = new QActionGroup(TimePopup);
  hours->setExclusive(true);
  for (int h = 0; h < 24; ++h) {
    // Pads the hour to two digits, so 7 gives "07:00", the same hh:mm shape that TimePopupClick
    // copies into the edit.
    QAction* a = TimePopup->addAction(QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0')));
    a->setCheckable(true);
    a->setData(h);
    a->setChecked(h == 12);
    hours->addAction(a);
  }

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(StartupGroup);
  v->addWidget(ScheduleGroup);
  v->addStretch(1);

  // The edit's button only opens the menu. Picking an hour comes back through the menu's triggered
  // signal, together with the chosen action.
  connect(ScheduleDailyEditButton, &QAction::triggered, this,
          [this] { ScheduleDailyEditButtonClick(); });
  connect(TimePopup, &QMenu::triggered, this, [this](QAction* a) { TimePopupClick(a); });
}

// Fills the controls from the flags and values. The tray start shows ticked only when the login
// start is on as well.
void TKVSettingsGeneralPage::Load(const TAKelvaneSettings& s) {
  const TAKelvaneFlags& f = s.Flags;

  AutoStartBtn->setChecked(f.test(fAutoStart));
  AutoStartTrayBtn->setChecked(f.test(fAutoStart) && f.test(fAutoStartTray));
  // A tray start stored while the panel does not start at login is kept while the start stays
  // off as shown; turning the start off takes the tray option with it.
  keptAutoStartTray_ = !f.test(fAutoStart) && f.test(fAutoStartTray);
  AutoStartTrayClockBtn->setChecked(f.test(fAutoStartTrayClock));

  ScheduleStartupBtn->setChecked(f.test(fScheduleStartup));
  ScheduleDelayBtn->setChecked(f.test(fScheduleStartupDelay));
  ScheduleAutoBtn->setChecked(f.test(fScheduleAuto));
  SchedulePeriodicBtn->setChecked(f.test(fSchedulePeriodic));
  // fScheduleDaily selects exactly one of the two radios: clear means the interval, set means the
  // daily time.
  setRadio(ScheduleIntervalBtn, !f.test(fScheduleDaily));
  setRadio(ScheduleDailyBtn, f.test(fScheduleDaily));
  showUnitValue(ScheduleDelayEdit, ScheduleDelayCombo, s.ScheduleDelay, false);
  showUnitValue(ScheduleIntervalEdit, ScheduleIntervalCombo, s.ScheduleInterval, false);
  // Takes the stored TDateTime through Unix milliseconds into parts, so that only its hour and
  // minute are shown.
  const platform::DateTimeParts t =
      platform::unixMsToParts(platform::dateTimeToUnixMs(s.ScheduleTime));
  // Pads both fields to two digits, so 9 hours and 5 minutes show as "09:05".
  ScheduleDailyEdit->setText(QStringLiteral("%1:%2")
                                 .arg(t.hour, 2, 10, QLatin1Char('0'))
                                 .arg(t.minute, 2, 10, QLatin1Char('0')));
  // The edit shows hours and minutes; a stored time with seconds (or written by hand with a
  // date) is stored back as it was while the edit still shows it.
  shownDailyText_ = ScheduleDailyEdit->text();
  shownDailyTime_ = s.ScheduleTime;
}

// Each dependent control is enabled only while every box it depends on is set. The delay checkbox
// needs At Startup, and its value needs both boxes. The two radios need Periodically, and the
// interval or daily time also needs its own radio.
void TKVSettingsGeneralPage::UpdateEnabled() {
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

// fAutoStart, fAutoStartTray, fAutoStartTrayClock and fScheduleStartupDelay are only ever set
// here, never cleared, so the caller's cleared flags decide when they are off. The other schedule
// flags are written both ways.
void TKVSettingsGeneralPage::Store(TAKelvaneSettings& s) const {
  TAKelvaneFlags& f = s.Flags;

  if (AutoStartBtn->isChecked()) {
    f.set(fAutoStart);
    if (AutoStartTrayBtn->isChecked()) f.set(fAutoStartTray);
  } else if (keptAutoStartTray_) {
    f.set(fAutoStartTray);
  }
  if (AutoStartTrayClockBtn->isChecked()) f.set(fAutoStartTrayClock);

  f.set(fScheduleStartup, ScheduleStartupBtn->isChecked());
  f.set(fScheduleAuto, ScheduleAutoBtn->isChecked());
  f.set(fSchedulePeriodic, SchedulePeriodicBtn->isChecked());
  f.set(fScheduleDaily, ScheduleDailyBtn->isChecked());
  // The delay value is written only while it is in effect; otherwise s.ScheduleDelay keeps what it
  // held.
  if (ScheduleStartupBtn->isChecked() && ScheduleDelayBtn->isChecked()) {
    f.set(fScheduleStartupDelay);
    s.ScheduleDelay = storedUnitValue(ScheduleDelayEdit, ScheduleDelayCombo, false);
  }
  // Only the value of the chosen periodic mode is written; the other keeps its earlier value. The
  // comparison is by text, so retyping the same hour and minute also keeps the stored time,
  // seconds included.
  if (SchedulePeriodicBtn->isChecked()) {
    if (ScheduleIntervalBtn->isChecked())
      s.ScheduleInterval = storedUnitValue(ScheduleIntervalEdit, ScheduleIntervalCombo, false);
    else
      s.ScheduleTime = ScheduleDailyEdit->text() == shownDailyText_
                           ? shownDailyTime_
                           : GetScheduleTime(ScheduleDailyEdit->text());
  }
}

// Returns the time as a fraction of a day. A text without a colon gives noon. An hour or minute
// that cannot be read, or is out of range, falls back to its default on its own, so "25:30" gives
// 12:30 and "08:75" gives 08:00.
platform::TDateTime TKVSettingsGeneralPage::GetScheduleTime(const QString& text) {
  int hour = 12, minute = 0;
  const qsizetype p = text.indexOf(u':');
  if (p >= 0) {
    if (!ReadDecimal(text.left(p), hour)) hour = 12;
    if (!ReadDecimal(text.mid(p + 1), minute)) minute = 0;
    if (hour < 0 || hour > 23) hour = 12;
    if (minute < 0 || minute > 59) minute = 0;
  }
  // Multiplies in long long milliseconds before the division. For example, "06:00" gives 21600000
  // ms, a quarter of a day.
  return double((hour * 60 + minute) * 60000LL) / double(platform::kMsPerDay);
}

// Stricter than GetScheduleTime: a missing colon, an unreadable part or an out-of-range value
// gives false instead of a default. For example, "24:00" is refused, where GetScheduleTime would
// give 12:00.
bool TKVSettingsGeneralPage::ValidScheduleTime(const QString& text) {
  const qsizetype p = text.indexOf(u':');
  int hour = -1, minute = -1;
  return p >= 0 && ReadDecimal(text.left(p), hour) && ReadDecimal(text.mid(p + 1), minute) &&
         hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59;
}

// Ticks the hour of the edit's current time before the menu opens, so an unreadable text marks
// 12:00. The menu then opens at the cursor, centred horizontally on it.
void TKVSettingsGeneralPage::ScheduleDailyEditButtonClick() {
  const platform::DateTimeParts t = platform::unixMsToParts(
      platform::dateTimeToUnixMs(GetScheduleTime(ScheduleDailyEdit->text())));
  for (QAction* a : TimePopup->actions())
    if (a->data().toInt() == t.hour) a->setChecked(true);
  const QPoint at = QCursor::pos();
  TimePopup->popup(QPoint(at.x() - TimePopup->sizeHint().width() / 2, at.y()));
}

// Copies the action's "hh:00" text into the edit, which sets the minutes to 00. A null action is
// ignored.
void TKVSettingsGeneralPage::TimePopupClick(QAction* item) {
  if (item) ScheduleDailyEdit->setText(item->text());
}
