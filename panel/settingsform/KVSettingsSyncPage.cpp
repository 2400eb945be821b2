// The settings dialog's Synchronization page: its controls, the rules that enable them, and
// how they are filled and stored.
#include "panel/settingsform/KVSettingsSyncPage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "panel/settingsform/SettingsFormControls.h"

using namespace settingsform;

// adjustGroup_ makes single step and successive approximation exclusive, and successiveGroup_ does
// the same for Always and the difference limit under it.
TKVSettingsSyncPage::TKVSettingsSyncPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SyncTab"));
  SyncGroup = makeGroup(this, "SyncGroup", "Synchronization Settings");
  QWidget* s = SyncGroup;
  adjustGroup_ = new QButtonGroup(this);
  successiveGroup_ = new QButtonGroup(this);
  SyncClockBtn = makeCheck(s, "SyncClockBtn", "Synchronize system clock");
  SyncMinDiffBtn = makeCheck(s, "SyncMinDiffBtn", "Ignore time differences less than");
  // Each difference is a number from 1 to 999, counted in the unit its combo picks from
  // smallUnits().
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

  // Columns 0 and 1 are indents and column 5 takes the spare width. This keeps the edits in column
  // 3 and the combos in column 4 lined up across the two limit rows and the successive row.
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
  g->setRowStretch(9, 1);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(SyncGroup);
}

void TKVSettingsSyncPage::Load(const TAKelvaneSettings& s) {
  const TAKelvaneFlags& f = s.Flags;

  SyncClockBtn->setChecked(f.test(fSyncClock));
  // The two buttons of each pair get opposite values from one flag.
  setRadio(SyncSingleStepBtn, !f.test(fSyncApprox));
  setRadio(SyncSuccessiveBtn, f.test(fSyncApprox));
  setRadio(SyncSuccessiveAlwaysBtn, f.test(fSyncApproxAlways));
  setRadio(SyncSuccessiveDiffBtn, !f.test(fSyncApproxAlways));
  // Every value shows whether its box is on or not, so that turning an option on and
  // applying stores what the user saw, never what an earlier showing left in the edit. A
  // limit that is off (0) shows its default, ready to be turned on.
  const TAKelvaneSettings defaults;
  // Example: a SyncMinDiff of 0 shows the box off with defaults.SyncMinDiff in the edit and combo.
  // A stored 5 shows the box on, with 5 split into edit and combo by showUnitValue.
  SyncMinDiffBtn->setChecked(s.SyncMinDiff > 0);
  showUnitValue(SyncMinDiffEdit, SyncMinDiffCombo,
                s.SyncMinDiff > 0 ? s.SyncMinDiff : defaults.SyncMinDiff, true);
  SyncMaxDiffBtn->setChecked(s.SyncMaxDiff > 0);
  showUnitValue(SyncMaxDiffEdit, SyncMaxDiffCombo,
                s.SyncMaxDiff > 0 ? s.SyncMaxDiff : defaults.SyncMaxDiff, true);
  // The successive limit is shown as stored even when Always is chosen, and Store leaves it alone
  // in that case.
  showUnitValue(SyncSuccessiveDiffEdit, SyncSuccessiveDiffCombo, s.SyncApproxDiff, true);
  showStoredValue(SyncMaxAdjustEdit, s.SyncApproxMax);
}

// The successive options need both the clock box and successive approximation. The limit's edit
// also needs its own radio, so choosing Always disables it.
void TKVSettingsSyncPage::UpdateEnabled() {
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
}

void TKVSettingsSyncPage::Store(TAKelvaneSettings& s) const {
  TAKelvaneFlags& f = s.Flags;

  // The limits and the way of adjusting are the clock setting's: with the clock left alone
  // they keep what they were (the controls show them as stored), for a later return to it.
  f.set(fSyncApprox, SyncSuccessiveBtn->isChecked());
  // These two flags are set before the early return. With the clock box off, they therefore store
  // whatever the radios show, which is as Load left them unless the user changed them first.
  f.set(fSyncApproxAlways, SyncSuccessiveAlwaysBtn->isChecked());
  // With the clock off, fSyncClock stays clear, because the flags arrive clear, and none of the
  // values below is written.
  if (!SyncClockBtn->isChecked()) return;
  f.set(fSyncClock);
  // An unticked limit stores 0, which Load reads back as off.
  s.SyncMinDiff =
      SyncMinDiffBtn->isChecked() ? storedUnitValue(SyncMinDiffEdit, SyncMinDiffCombo, true) : 0;
  s.SyncMaxDiff =
      SyncMaxDiffBtn->isChecked() ? storedUnitValue(SyncMaxDiffEdit, SyncMaxDiffCombo, true) : 0;
  if (SyncSuccessiveBtn->isChecked()) {
    // With Always chosen, the difference limit is not written, so its stored value stays for a
    // later switch back.
    if (!SyncSuccessiveAlwaysBtn->isChecked())
      s.SyncApproxDiff = storedUnitValue(SyncSuccessiveDiffEdit, SyncSuccessiveDiffCombo, true);
    // The per-second maximum is written only for successive approximation.
    s.SyncApproxMax = SyncMaxAdjustEdit->value();
  }
}
