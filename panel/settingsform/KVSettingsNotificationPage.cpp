// The settings dialog's Notification page: its controls, the rules that enable them, how they
// are filled and stored, and the sound pickers.
#include "panel/settingsform/KVSettingsNotificationPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <array>
#include <utility>

#include "panel/settingsform/SettingsFormControls.h"

using namespace settingsform;

// Every control is a child of NotificationGroup, and the page itself holds only the notice line
// and that group. The Success and Error halves use the same set of controls in the same order, so
// the layout loop below can place both by position.
TKVSettingsNotificationPage::TKVSettingsNotificationPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("NotificationTab"));
  NotificationGroup = makeGroup(this, "NotificationGroup", "Notification");
  QWidget* n = NotificationGroup;
  SuccessLabel = makeLabel(n, "SuccessLabel", "On successful clock update:");
  SuccessMessageBtn = makeCheck(n, "SuccessMessageBtn", "Show info message");
  SuccessEmailBtn = makeCheck(n, "SuccessEmailBtn", "Send email to:");
  SuccessEmailEdit = makeEdit(n, "SuccessEmailEdit");
  SuccessSoundBtn = makeCheck(n, "SuccessSoundBtn", "Play sound:");
  SuccessSoundEdit = makeEdit(n, "SuccessSoundEdit");
  SuccessPlayBtn = makeButton(n, "SuccessPlayBtn", "Play");
  SuccessSelectBtn = makeButton(n, "SuccessSelectBtn", "Select");
  ErrorLabel = makeLabel(n, "ErrorLabel", "If clock update failed:");
  ErrorMessageBtn = makeCheck(n, "ErrorMessageBtn", "Show info message");
  ErrorEmailBtn = makeCheck(n, "ErrorEmailBtn", "Send email to:");
  ErrorEmailEdit = makeEdit(n, "ErrorEmailEdit");
  ErrorSoundBtn = makeCheck(n, "ErrorSoundBtn", "Play sound:");
  ErrorSoundEdit = makeEdit(n, "ErrorSoundEdit");
  ErrorPlayBtn = makeButton(n, "ErrorPlayBtn", "Play");
  ErrorSelectBtn = makeButton(n, "ErrorSelectBtn", "Select");
  WarningBtn = makeCheck(n, "WarningBtn", "Show info when clock was not updated for");
  // The warning period is a number from 1 to 99, counted in the unit the combo beside it picks
  // from largeUnits(). Load and Store convert between that pair and the single stored value.
  WarningEdit = makeSpin(n, "WarningEdit", 1, 99);
  WarningCombo = makeCombo(n, "WarningCombo", largeUnits());
  DiffBtn = makeCheck(n, "DiffBtn", "Show info when time difference is bigger than");
  DiffEdit = makeSpin(n, "DiffEdit", 1, 99);
  DiffCombo = makeCombo(n, "DiffCombo", largeUnits());

  auto* g = new QGridLayout(n);
  // Column 0 stays empty at kIndent wide, so only the side captions start at the left edge and the
  // options under them sit one column in.
  g->setColumnMinimumWidth(0, kIndent);
  g->setVerticalSpacing(3);
  int r = 0;
  // Each array must list a side's controls in this order, because the loop places them by index:
  // caption, message box, email box, email edit, sound box, sound edit, Play, Select. A side takes
  // four rows, so Success fills rows 0 to 3, Error fills rows 4 to 7, and r is 8 when the loop
  // ends.
  for (auto side :
       {std::array<QWidget*, 8>{SuccessLabel, SuccessMessageBtn, SuccessEmailBtn, SuccessEmailEdit,
                                SuccessSoundBtn, SuccessSoundEdit, SuccessPlayBtn,
                                SuccessSelectBtn},
        std::array<QWidget*, 8>{ErrorLabel, ErrorMessageBtn, ErrorEmailBtn, ErrorEmailEdit,
                                ErrorSoundBtn, ErrorSoundEdit, ErrorPlayBtn, ErrorSelectBtn}}) {
    g->addWidget(side[0], r++, 0, 1, 5);
    g->addWidget(side[1], r++, 1, 1, 4);
    g->addWidget(side[2], r, 1);
    g->addWidget(side[3], r++, 2, 1, 3);
    g->addWidget(side[4], r, 1);
    g->addWidget(side[5], r, 2);
    g->addWidget(side[6], r, 3);
    g->addWidget(side[7], r++, 4);
  }
  // The two warning rows land in rows 8 and 9, and each spans all five columns.
  g->addLayout(row({WarningBtn, WarningEdit, WarningCombo}), r++, 0, 1, 5);
  g->addLayout(row({DiffBtn, DiffEdit, DiffCombo}), r++, 0, 1, 5);
  // Column 2, which holds the email and sound names, takes the spare width. The empty row r after
  // the last one takes the spare height, which keeps the rows packed at the top.
  g->setColumnStretch(2, 1);
  g->setRowStretch(r, 1);

  NoticeLabel = makeNotice(this, "NotificationNoticeLabel");

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(NoticeLabel);
  v->addWidget(NotificationGroup);

  connect(SuccessSelectBtn, &QPushButton::clicked, this, [this] { SuccessSelectBtnClick(); });
  connect(ErrorSelectBtn, &QPushButton::clicked, this, [this] { ErrorSelectBtnClick(); });
}

// A sound or mail box shows on only when its flag is set and its name is not empty, while the name
// is shown either way. So a flag stored on with an empty name shows off, and keptFlags_ remembers
// it for Store.
void TKVSettingsNotificationPage::Load(const TAKelvaneSettings& s) {
  const TAKelvaneFlags& f = s.Flags;

  SuccessMessageBtn->setChecked(f.test(fSuccessMessage));
  SuccessSoundBtn->setChecked(f.test(fSuccessSound) && !s.SuccessSound.empty());
  SuccessSoundEdit->setText(fromStd(s.SuccessSound));
  SuccessEmailBtn->setChecked(f.test(fSuccessEmail) && !s.SuccessEmail.empty());
  SuccessEmailEdit->setText(fromStd(s.SuccessEmail));
  ErrorMessageBtn->setChecked(f.test(fErrorMessage));
  ErrorSoundBtn->setChecked(f.test(fErrorSound) && !s.ErrorSound.empty());
  ErrorSoundEdit->setText(fromStd(s.ErrorSound));
  ErrorEmailBtn->setChecked(f.test(fErrorEmail) && !s.ErrorEmail.empty());
  ErrorEmailEdit->setText(fromStd(s.ErrorEmail));
  // Cleared first so that flags kept by an earlier Load of other settings cannot be restored into
  // these.
  keptFlags_.reset();
  for (const auto& [flag, name] :
       {std::pair{fSuccessSound, &s.SuccessSound}, std::pair{fErrorSound, &s.ErrorSound},
        std::pair{fSuccessEmail, &s.SuccessEmail}, std::pair{fErrorEmail, &s.ErrorEmail}})
    keptFlags_.set(flag, f.test(flag) && name->empty());
  // Taken after setText, so SoundAsStored compares against the text exactly as the edit holds it.
  shownSuccessSound_ = SuccessSoundEdit->text();
  shownErrorSound_ = ErrorSoundEdit->text();
  WarningBtn->setChecked(f.test(fWarningMessage));
  DiffBtn->setChecked(f.test(fDiffWarning));
  // The times show whether their warning is on or not: turning one on stores what is shown.
  showUnitValue(WarningEdit, WarningCombo, s.WarningTime, false);
  showUnitValue(DiffEdit, DiffCombo, s.MaxDiffTime, false);
}

// Any edit other than SuccessSoundEdit is compared with the error sound as shown, so only the two
// sound edits give a meaningful answer.
bool TKVSettingsNotificationPage::SoundAsStored(const QLineEdit* edit) const {
  return edit->text() == (edit == SuccessSoundEdit ? shownSuccessSound_ : shownErrorSound_);
}

void TKVSettingsNotificationPage::ShowNotice(const QString& text) {
  showNotice(NoticeLabel, text);
}

// Select follows only its sound box, so a name can be picked into an empty edit. Play also needs a
// name: a ticked box with an empty edit leaves Play disabled.
void TKVSettingsNotificationPage::UpdateEnabled() {
  enable({SuccessEmailEdit}, SuccessEmailBtn->isChecked());
  enable({ErrorEmailEdit}, ErrorEmailBtn->isChecked());
  enable({SuccessSoundEdit, SuccessSelectBtn}, SuccessSoundBtn->isChecked());
  enable({ErrorSoundEdit, ErrorSelectBtn}, ErrorSoundBtn->isChecked());
  enable({SuccessPlayBtn}, SuccessSoundBtn->isChecked() && !SuccessSoundEdit->text().isEmpty());
  enable({ErrorPlayBtn}, ErrorSoundBtn->isChecked() && !ErrorSoundEdit->text().isEmpty());
  enable({WarningEdit, WarningCombo}, WarningBtn->isChecked());
  enable({DiffEdit, DiffCombo}, DiffBtn->isChecked());
}

// Each mail and sound is written only when its box is on with a non-empty name. Otherwise the name
// in the settings is left as passed in, and because the flags arrive clear, its flag stays off
// unless keptFlags_ puts it back below.
void TKVSettingsNotificationPage::Store(TAKelvaneSettings& s) const {
  TAKelvaneFlags& f = s.Flags;

  f.set(fSuccessMessage, SuccessMessageBtn->isChecked());
  // A ticked box with an empty name writes nothing here, so the flag stays clear and the earlier
  // name stays in the settings.
  if (SuccessSoundBtn->isChecked() && !SuccessSoundEdit->text().isEmpty()) {
    f.set(fSuccessSound);
    s.SuccessSound = toStd(SuccessSoundEdit->text());
  }
  if (SuccessEmailBtn->isChecked() && !SuccessEmailEdit->text().isEmpty()) {
    f.set(fSuccessEmail);
    s.SuccessEmail = toStd(SuccessEmailEdit->text());
  }
  f.set(fErrorMessage, ErrorMessageBtn->isChecked());
  if (ErrorSoundBtn->isChecked() && !ErrorSoundEdit->text().isEmpty()) {
    f.set(fErrorSound);
    s.ErrorSound = toStd(ErrorSoundEdit->text());
  }
  if (ErrorEmailBtn->isChecked() && !ErrorEmailEdit->text().isEmpty()) {
    f.set(fErrorEmail);
    s.ErrorEmail = toStd(ErrorEmailEdit->text());
  }
  // Example: fErrorEmail stored on with ErrorEmail empty shows off and lands in keptFlags_. If the
  // box is left off, the flag is set again here, so it survives OK unchanged. Ticking the box with
  // an empty name drops the flag, and typing a name stores it above.
  for (const auto& [flag, box] :
       {std::pair{fSuccessSound, SuccessSoundBtn}, std::pair{fErrorSound, ErrorSoundBtn},
        std::pair{fSuccessEmail, SuccessEmailBtn}, std::pair{fErrorEmail, ErrorEmailBtn}})
    if (keptFlags_.test(flag) && !box->isChecked()) f.set(flag);
  // With a warning off, its time is not written, so the stored value stays for a later turn on.
  if (WarningBtn->isChecked()) {
    f.set(fWarningMessage);
    s.WarningTime = storedUnitValue(WarningEdit, WarningCombo, false);
  }
  if (DiffBtn->isChecked()) {
    f.set(fDiffWarning);
    s.MaxDiffTime = storedUnitValue(DiffEdit, DiffCombo, false);
  }
}

// Both pickers pass the same OpenDialog and SoundFiles; this one writes the chosen name into
// SuccessSoundEdit.
void TKVSettingsNotificationPage::SuccessSelectBtnClick() {
  pickFile(this, OpenDialog, true, SoundFiles, SuccessSoundEdit);
}

void TKVSettingsNotificationPage::ErrorSelectBtnClick() {
  pickFile(this, OpenDialog, true, SoundFiles, ErrorSoundEdit);
}
