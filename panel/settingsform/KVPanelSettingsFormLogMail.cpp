// The settings dialog's Notification, Event Log and E-Mail pages: what the panel and the
// service tell the user after each synchronization, what the service logs and where, and the
// mail server the notifications go through; with the file and folder pickers of these pages.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <array>

#include "components/controls/AFolderDialog.h"
#include "panel/settingsform/SettingsFormControls.h"
#include "platform/paths.h"

using namespace settingsform;

// Every control is created with the group as its parent and placed in a five-column grid whose
// column 0 holds nothing and only indents. fillLogMailPages, enableLogMailPages and
// storeLogMailPages all dereference these members, so this has to run before any of them.
void TKVPanelSettingsForm::createNotificationPage() {
  NotificationGroup = makeGroup(NotificationTab, "NotificationGroup", "Notification");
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
  // The warning time and the time difference each pair a 1–99 spin box with a unit combo.
  // showUnitValue and storedUnitValue convert between the stored value and this pair.
  WarningEdit = makeSpin(n, "WarningEdit", 1, 99);
  WarningCombo = makeCombo(n, "WarningCombo", largeUnits());
  DiffBtn = makeCheck(n, "DiffBtn", "Show info when time difference is bigger than");
  DiffEdit = makeSpin(n, "DiffEdit", 1, 99);
  DiffCombo = makeCombo(n, "DiffCombo", largeUnits());

  auto* g = new QGridLayout(n);
  g->setColumnMinimumWidth(0, kIndent);
  g->setVerticalSpacing(3);
  int r = 0;
  // The success and error blocks share one shape, so each array must list its widgets in the same
  // order: label, message check, e-mail check and edit, then sound check, sound edit, Play and
  // Select.
  for (auto side :
       {std::array<QWidget*, 8>{SuccessLabel, SuccessMessageBtn, SuccessEmailBtn, SuccessEmailEdit,
                                SuccessSoundBtn, SuccessSoundEdit, SuccessPlayBtn,
                                SuccessSelectBtn},
        std::array<QWidget*, 8>{ErrorLabel, ErrorMessageBtn, ErrorEmailBtn, ErrorEmailEdit,
                                ErrorSoundBtn, ErrorSoundEdit, ErrorPlayBtn, ErrorSelectBtn}}) {
    // Each block takes four rows, and r advances only on the last widget of a row. The success
    // block fills rows 0–3 and the error block fills rows 4–7.
    g->addWidget(side[0], r++, 0, 1, 5);
    g->addWidget(side[1], r++, 1, 1, 4);
    g->addWidget(side[2], r, 1);
    g->addWidget(side[3], r++, 2, 1, 3);
    g->addWidget(side[4], r, 1);
    g->addWidget(side[5], r, 2);
    g->addWidget(side[6], r, 3);
    g->addWidget(side[7], r++, 4);
  }
  // After both blocks r is 8, so the warning row lands on row 8 and the difference row on row 9.
  // The stretch on row 10 then takes up any spare height.
  g->addLayout(row({WarningBtn, WarningEdit, WarningCombo}), r++, 0, 1, 5);
  g->addLayout(row({DiffBtn, DiffEdit, DiffCombo}), r++, 0, 1, 5);
  // Column 2 holds the e-mail and sound edits, so those edits are what widen with the dialog.
  g->setColumnStretch(2, 1);
  g->setRowStretch(r, 1);

  auto* v = new QVBoxLayout(NotificationTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(NotificationGroup);
}

// Columns 0 and 1 are both empty indents, which gives three levels: the enable check, then the
// client and server labels, then the event checks under them.
void TKVPanelSettingsForm::createLogPage() {
  LogGroup = makeGroup(LogTab, "LogGroup", "Event Log");
  QWidget* l = LogGroup;
  LogBtn = makeCheck(l, "LogBtn", "Enable event log");
  LogClientLabel = makeLabel(l, "LogClientLabel", "Client events:");
  LogClientErrorBtn = makeCheck(l, "LogClientErrorBtn", "Errors and information");
  LogClientRequestBtn = makeCheck(l, "LogClientRequestBtn", "Server requests");
  LogClientDetailBtn = makeCheck(l, "LogClientDetailBtn", "Protocol details");
  LogServerLabel = makeLabel(l, "LogServerLabel", "Server events:");
  LogServerErrorBtn = makeCheck(l, "LogServerErrorBtn", "Errors and information");
  LogServerRequestBtn = makeCheck(l, "LogServerRequestBtn", "Client requests");
  LogServerDetailBtn = makeCheck(l, "LogServerDetailBtn", "Protocol details");
  DeleteLogBtn = makeCheck(l, "DeleteLogBtn", "Delete event logs older than");
  DeleteLogEdit = makeSpin(l, "DeleteLogEdit", 1, 999);
  // The spin box starts at 30, the same value fillLogMailPages shows when no deletion age is
  // stored.
  DeleteLogEdit->setValue(30);
  DeleteLogUnitLabel = makeLabel(l, "DeleteLogUnitLabel", "days");
  LogPathLabel = makeLabel(l, "LogPathLabel", "Log directory:");
  LogPathEdit = makeEdit(l, "LogPathEdit");
  LogPathBtn = makeButton(l, "LogPathBtn", "Select");

  auto* g = new QGridLayout(l);
  g->setColumnMinimumWidth(0, kIndent);
  g->setColumnMinimumWidth(1, kIndent);
  g->setVerticalSpacing(3);
  g->addWidget(LogBtn, 0, 0, 1, 4);
  g->addWidget(LogClientLabel, 1, 1, 1, 3);
  g->addWidget(LogClientErrorBtn, 2, 2, 1, 2);
  g->addWidget(LogClientRequestBtn, 3, 2, 1, 2);
  g->addWidget(LogClientDetailBtn, 4, 2, 1, 2);
  g->addWidget(LogServerLabel, 5, 1, 1, 3);
  g->addWidget(LogServerErrorBtn, 6, 2, 1, 2);
  g->addWidget(LogServerRequestBtn, 7, 2, 1, 2);
  g->addWidget(LogServerDetailBtn, 8, 2, 1, 2);
  g->addLayout(row({DeleteLogBtn, DeleteLogEdit, DeleteLogUnitLabel}), 9, 1, 1, 3);
  g->addWidget(LogPathLabel, 10, 1, 1, 3);
  auto* path = new QHBoxLayout;
  path->addWidget(LogPathEdit, 1);
  path->addWidget(LogPathBtn);
  g->addLayout(path, 11, 1, 1, 3);
  g->setColumnStretch(3, 1);
  // Row 12 has no widgets; its stretch keeps the rows above packed at the top.
  g->setRowStretch(12, 1);

  auto* v = new QVBoxLayout(LogTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(LogGroup);
}

// The SMTP group and the mail-settings group are stacked, and the trailing stretch keeps both at
// the top of the tab.
void TKVPanelSettingsForm::createEmailPage() {
  SmtpGroup = makeGroup(EmailTab, "SmtpGroup", "SMTP Server");
  QWidget* s = SmtpGroup;
  SmtpServerLabel = makeLabel(s, "SmtpServerLabel", "SMTP Server:");
  SmtpServerEdit = makeEdit(s, "SmtpServerEdit");
  SmtpPortLabel = makeLabel(s, "SmtpPortLabel", "Port:");
  SmtpPortEdit = makeEdit(s, "SmtpPortEdit");
  // The port is a plain text edit, not a spin box. storeLogMailPages parses it with ReadDecimal
  // and falls back to 25 when parsing fails.
  SmtpPortEdit->setMaximumWidth(70);
  SmtpLoginBtn = makeCheck(s, "SmtpLoginBtn", "Server requires authentication");
  SmtpLoginLabel = makeLabel(s, "SmtpLoginLabel", "Login name:");
  SmtpLoginEdit = makeEdit(s, "SmtpLoginEdit");
  SmtpPasswordLabel = makeLabel(s, "SmtpPasswordLabel", "Password:");
  SmtpPasswordEdit = makeEdit(s, "SmtpPasswordEdit", true);
  SmtpConfirmLabel = makeLabel(s, "SmtpConfirmLabel", "Confirm:");
  SmtpConfirmEdit = makeEdit(s, "SmtpConfirmEdit", true);
  auto* g = new QGridLayout(s);
  g->setColumnMinimumWidth(0, kIndent);
  g->setVerticalSpacing(4);
  g->addWidget(SmtpServerLabel, 0, 0, 1, 2);
  g->addWidget(SmtpServerEdit, 0, 2);
  g->addWidget(SmtpPortLabel, 0, 3);
  g->addWidget(SmtpPortEdit, 0, 4);
  g->addWidget(SmtpLoginBtn, 1, 0, 1, 5);
  g->addWidget(SmtpLoginLabel, 2, 1);
  g->addWidget(SmtpLoginEdit, 2, 2, 1, 3);
  g->addWidget(SmtpPasswordLabel, 3, 1);
  g->addWidget(SmtpPasswordEdit, 3, 2);
  g->addWidget(SmtpConfirmLabel, 3, 3);
  g->addWidget(SmtpConfirmEdit, 3, 4);
  g->setColumnStretch(2, 1);
  // Columns 2 and 4 stretch equally, so the Password and Confirm edits share the row's width.
  g->setColumnStretch(4, 1);

  EmailGroup = makeGroup(EmailTab, "EmailGroup", "E-Mail Settings");
  QWidget* e = EmailGroup;
  SmtpFromLabel = makeLabel(e, "SmtpFromLabel", "Originator address:");
  SmtpFromEdit = makeEdit(e, "SmtpFromEdit");
  SmtpSubjectLabel = makeLabel(e, "SmtpSubjectLabel", "Subject:");
  SmtpSubjectEdit = makeEdit(e, "SmtpSubjectEdit");
  SmtpSuccessLabel = makeLabel(e, "SmtpSuccessLabel", "Success template:");
  SmtpSuccessEdit = makeEdit(e, "SmtpSuccessEdit");
  SmtpSuccessBtn = makeButton(e, "SmtpSuccessBtn", "Select");
  SmtpErrorLabel = makeLabel(e, "SmtpErrorLabel", "Error template:");
  SmtpErrorEdit = makeEdit(e, "SmtpErrorEdit");
  SmtpErrorBtn = makeButton(e, "SmtpErrorBtn", "Select");
  auto* eg = new QGridLayout(e);
  eg->setVerticalSpacing(4);
  eg->addWidget(SmtpFromLabel, 0, 0);
  eg->addWidget(SmtpFromEdit, 0, 1, 1, 2);
  eg->addWidget(SmtpSubjectLabel, 1, 0);
  eg->addWidget(SmtpSubjectEdit, 1, 1, 1, 2);
  eg->addWidget(SmtpSuccessLabel, 2, 0);
  eg->addWidget(SmtpSuccessEdit, 2, 1);
  eg->addWidget(SmtpSuccessBtn, 2, 2);
  eg->addWidget(SmtpErrorLabel, 3, 0);
  eg->addWidget(SmtpErrorEdit, 3, 1);
  eg->addWidget(SmtpErrorBtn, 3, 2);
  eg->setColumnStretch(1, 1);

  auto* v = new QVBoxLayout(EmailTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(SmtpGroup);
  v->addWidget(EmailGroup);
  v->addStretch(1);
}

// Copies Settings into the controls of the three pages. Settings is dereferenced without a check,
// so it must be set before this is called.
void TKVPanelSettingsForm::fillLogMailPages() {
  const TAKelvaneSettings& s = *Settings;
  const TAKelvaneFlags& f = s.Flags;

  // Notification.
  SuccessMessageBtn->setChecked(f.test(fSuccessMessage));
  // A sound or e-mail box shows ticked only when its flag is set and its text is non-empty. A flag
  // stored without a file or address therefore comes up unticked. The text is shown either way.
  SuccessSoundBtn->setChecked(f.test(fSuccessSound) && !s.SuccessSound.empty());
  SuccessSoundEdit->setText(fromStd(s.SuccessSound));
  SuccessEmailBtn->setChecked(f.test(fSuccessEmail) && !s.SuccessEmail.empty());
  SuccessEmailEdit->setText(fromStd(s.SuccessEmail));
  ErrorMessageBtn->setChecked(f.test(fErrorMessage));
  ErrorSoundBtn->setChecked(f.test(fErrorSound) && !s.ErrorSound.empty());
  ErrorSoundEdit->setText(fromStd(s.ErrorSound));
  ErrorEmailBtn->setChecked(f.test(fErrorEmail) && !s.ErrorEmail.empty());
  ErrorEmailEdit->setText(fromStd(s.ErrorEmail));
  WarningBtn->setChecked(f.test(fWarningMessage));
  DiffBtn->setChecked(f.test(fDiffWarning));
  // The times show whether their warning is on or not: turning one on stores what is shown.
  showUnitValue(WarningEdit, WarningCombo, s.WarningTime, false);
  showUnitValue(DiffEdit, DiffCombo, s.MaxDiffTime, false);

  // Event log.
  LogBtn->setChecked(f.test(fLogMode));
  LogClientErrorBtn->setChecked(f.test(fLogClientError));
  LogClientRequestBtn->setChecked(f.test(fLogClientRequest));
  LogClientDetailBtn->setChecked(f.test(fLogClientDetail));
  LogServerErrorBtn->setChecked(f.test(fLogServerError));
  LogServerRequestBtn->setChecked(f.test(fLogServerRequest));
  LogServerDetailBtn->setChecked(f.test(fLogServerDetail));
  // An empty stored path shows the program directory plus "/Log". storeLogMailPages writes the
  // edit back as it stands, so saving stores that default path explicitly.
  LogPathEdit->setText(s.LogPath.empty() ? fromStd(platform::programDir() + "/Log")
                                         : fromStd(s.LogPath));
  // A MaxLogTime of 0 or less means deletion is off, and the spin box then shows 30. For example,
  // 0 gives an unticked box showing 30, and 45 gives a ticked box showing 45. QSpinBox clamps
  // anything above 999 to 999.
  DeleteLogBtn->setChecked(s.MaxLogTime > 0);
  DeleteLogEdit->setValue(s.MaxLogTime < 1 ? 30 : s.MaxLogTime);

  // E-mail.
  SmtpServerEdit->setText(fromStd(s.SmtpServer));
  SmtpPortEdit->setText(QString::number(s.SmtpPort));
  SmtpLoginBtn->setChecked(f.test(fSmtpAuth));
  SmtpLoginEdit->setText(fromStd(s.SmtpLogin));
  SmtpPasswordEdit->setText(fromStd(s.SmtpPassword));
  // Confirm is filled with the stored password too, so CheckControls' equality test passes until
  // the user edits one of the two fields.
  SmtpConfirmEdit->setText(fromStd(s.SmtpPassword));
  SmtpFromEdit->setText(fromStd(s.SmtpFrom));
  SmtpSubjectEdit->setText(fromStd(s.SmtpSubject));
  SmtpSuccessEdit->setText(fromStd(s.SmtpSuccessTemplate));
  SmtpErrorEdit->setText(fromStd(s.SmtpErrorTemplate));
}

// Reads only the controls, never Settings, so it gives the same result whenever it is rerun after
// an edit.
void TKVPanelSettingsForm::enableLogMailPages() {
  enable({SuccessEmailEdit}, SuccessEmailBtn->isChecked());
  enable({ErrorEmailEdit}, ErrorEmailBtn->isChecked());
  enable({SuccessSoundEdit, SuccessSelectBtn}, SuccessSoundBtn->isChecked());
  enable({ErrorSoundEdit, ErrorSelectBtn}, ErrorSoundBtn->isChecked());
  // Play needs both a ticked box and a non-empty path, but Select needs only the tick, so a file
  // can still be chosen while the path is empty.
  enable({SuccessPlayBtn}, SuccessSoundBtn->isChecked() && !SuccessSoundEdit->text().isEmpty());
  enable({ErrorPlayBtn}, ErrorSoundBtn->isChecked() && !ErrorSoundEdit->text().isEmpty());
  enable({WarningEdit, WarningCombo}, WarningBtn->isChecked());
  enable({DiffEdit, DiffCombo}, DiffBtn->isChecked());

  const bool log = LogBtn->isChecked();
  enable({LogClientLabel, LogClientErrorBtn, LogClientRequestBtn, LogClientDetailBtn, LogPathLabel,
          LogPathEdit, LogPathBtn, DeleteLogBtn},
         log);
  // The server event choices also depend on ServerBtn, which sits on another page, so they follow
  // that page's state as well.
  enable({LogServerLabel, LogServerErrorBtn, LogServerRequestBtn, LogServerDetailBtn},
         log && ServerBtn->isChecked());
  // The days spin box and its label need both the log and the deletion check to be on.
  enable({DeleteLogEdit, DeleteLogUnitLabel}, log && DeleteLogBtn->isChecked());
  enable({SmtpLoginLabel, SmtpLoginEdit, SmtpPasswordLabel, SmtpPasswordEdit, SmtpConfirmLabel,
          SmtpConfirmEdit},
         SmtpLoginBtn->isChecked());
}

// Most flags here are only ever set, never cleared. This relies on storeToSettings calling
// Flags.reset() before calling this, so anything not set again stays off.
void TKVPanelSettingsForm::storeLogMailPages() {
  TAKelvaneSettings& s = *Settings;
  TAKelvaneFlags& f = s.Flags;

  // Notification.
  f.set(fSuccessMessage, SuccessMessageBtn->isChecked());
  // When the box is unticked or the path is empty, the flag stays off from the reset and
  // SuccessSound keeps its old value. Unticking therefore does not lose the path.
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
  // An unticked warning leaves WarningTime as it was. fillLogMailPages shows the time regardless
  // of the flag, so turning the warning on later brings the old value back.
  if (WarningBtn->isChecked()) {
    f.set(fWarningMessage);
    s.WarningTime = storedUnitValue(WarningEdit, WarningCombo, false);
  }
  if (DiffBtn->isChecked()) {
    f.set(fDiffWarning);
    s.MaxDiffTime = storedUnitValue(DiffEdit, DiffCombo, false);
  }

  // Event log: the event choices are stored as they stand, also with the log off.
  f.set(fLogMode, LogBtn->isChecked());
  f.set(fLogClientError, LogClientErrorBtn->isChecked());
  f.set(fLogClientRequest, LogClientRequestBtn->isChecked());
  f.set(fLogClientDetail, LogClientDetailBtn->isChecked());
  f.set(fLogServerError, LogServerErrorBtn->isChecked());
  f.set(fLogServerRequest, LogServerRequestBtn->isChecked());
  f.set(fLogServerDetail, LogServerDetailBtn->isChecked());
  s.LogPath = toStd(LogPathEdit->text());
  // 0 is the "deletion off" value that fillLogMailPages reads back as an unticked box.
  s.MaxLogTime = DeleteLogBtn->isChecked() ? DeleteLogEdit->value() : 0;

  // E-mail.
  s.SmtpServer = toStd(SmtpServerEdit->text());
  {
    int port = 0;
    // If parsing fails the port falls back to 25: "587" stores 587, while "abc" or an empty field
    // stores 25.
    s.SmtpPort = ReadDecimal(SmtpPortEdit->text(), port) ? port : 25;
  }
  // The login and password are written only while authentication is ticked; otherwise the stored
  // ones are kept.
  if (SmtpLoginBtn->isChecked()) {
    f.set(fSmtpAuth);
    s.SmtpLogin = toStd(SmtpLoginEdit->text());
    s.SmtpPassword = toStd(SmtpPasswordEdit->text());
  }
  s.SmtpFrom = toStd(SmtpFromEdit->text());
  s.SmtpSubject = toStd(SmtpSubjectEdit->text());
  s.SmtpSuccessTemplate = toStd(SmtpSuccessEdit->text());
  s.SmtpErrorTemplate = toStd(SmtpErrorEdit->text());
}

// Creates each dialog on first use and keeps it through the reference, so later calls reuse it and
// it remembers the last folder. Returns true only when a file was chosen and written into edit.
bool TKVPanelSettingsForm::pickFile(QFileDialog*& dialog, bool sounds, QLineEdit* edit) {
  if (!dialog) {
    dialog = new QFileDialog(this);
    dialog->setObjectName(sounds ? QStringLiteral("OpenDialog") : QStringLiteral("TxtOpenDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(sounds ? QStringLiteral("WAV Files (*.wav)")
                                 : QStringLiteral("Text Files (*.txt)"));
    dialog->setDefaultSuffix(sounds ? QStringLiteral("wav") : QStringLiteral("txt"));
  }
  const QString current = edit->text();
  // The current text preselects the file. For example, "C:/Sounds/ok.wav" opens C:/Sounds with
  // ok.wav selected. The folder is set only if it exists, but the file name is selected either
  // way.
  if (!current.isEmpty()) {
    const QFileInfo info(current);
    if (info.dir().exists()) dialog->setDirectory(info.absolutePath());
    dialog->selectFile(info.fileName());
  }
  if (dialog->exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog->selectedFiles();
  if (chosen.isEmpty()) return false;
  // The path is stored with the platform's own separators, so on Windows the forward slashes
  // become backslashes.
  edit->setText(QDir::toNativeSeparators(chosen.first()));
  return true;
}

// Both sound buttons share OpenDialog, so the folder last used for one is where the other opens.
void TKVPanelSettingsForm::SuccessSelectBtnClick() {
  pickFile(OpenDialog, true, SuccessSoundEdit);
}

void TKVPanelSettingsForm::ErrorSelectBtnClick() {
  pickFile(OpenDialog, true, ErrorSoundEdit);
}

// Both template buttons share TxtOpenDialog, which is kept apart from the sound dialog and its
// filter.
void TKVPanelSettingsForm::SmtpSuccessBtnClick() {
  pickFile(TxtOpenDialog, false, SmtpSuccessEdit);
}

void TKVPanelSettingsForm::SmtpErrorBtnClick() {
  pickFile(TxtOpenDialog, false, SmtpErrorEdit);
}

// Starts from the edit's text and writes back only when Execute returns true, so cancelling leaves
// the path untouched.
void TKVPanelSettingsForm::LogPathBtnClick() {
  FolderDialog->FolderName = LogPathEdit->text();
  if (FolderDialog->Execute()) LogPathEdit->setText(FolderDialog->FolderName);
}

// Plays whatever the edit holds, even if it is unsaved, and does nothing when no OnPlaySound
// callback is set.
void TKVPanelSettingsForm::SuccessPlayBtnClick() {
  if (OnPlaySound) OnPlaySound(SuccessSoundEdit->text());
}

void TKVPanelSettingsForm::ErrorPlayBtnClick() {
  if (OnPlaySound) OnPlaySound(ErrorSoundEdit->text());
}
