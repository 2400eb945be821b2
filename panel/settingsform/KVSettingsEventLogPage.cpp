// The settings dialog's Event Log page: its controls, the rules that enable them, how they are
// filled and stored, and the folder picker.
#include "panel/settingsform/KVSettingsEventLogPage.h"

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

#include "components/controls/AFolderDialog.h"
#include "panel/settingsform/SettingsFormControls.h"
#include "platform/core/paths.h"

using namespace settingsform;

// Lays out one group: the log switch, two indented sets of event checkboxes, the age limit and the
// folder row. It also makes the folder dialog that the Select button opens.
TKVSettingsEventLogPage::TKVSettingsEventLogPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("LogTab"));
  LogGroup = makeGroup(this, "LogGroup", "Event Log");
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
  // The spin box allows 1 to 999 days and starts at 30. Load also shows 30 when no positive age is
  // stored, so the box never shows an unusable value.
  DeleteLogEdit = makeSpin(l, "DeleteLogEdit", 1, 999);
  DeleteLogEdit->setValue(30);
  DeleteLogUnitLabel = makeLabel(l, "DeleteLogUnitLabel", "days");
  LogPathLabel = makeLabel(l, "LogPathLabel", "Log directory:");
  LogPathEdit = makeEdit(l, "LogPathEdit");
  LogPathBtn = makeButton(l, "LogPathBtn", "Select");

  // Columns 0 and 1 are each kIndent wide. The log switch starts in column 0, the two labels and
  // the folder rows in column 1, and the event checkboxes in column 2, which gives two indent
  // levels.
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
  // Column 3 takes the spare width. Row 12, below the last used row 11, takes the spare height, so
  // the controls stay packed at the top of the group.
  g->setColumnStretch(3, 1);
  g->setRowStretch(12, 1);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(LogGroup);

  // The folder dialog is made once here and reused by every Select click.
  FolderDialog = named(new TAFolderDialog(this), "FolderDialog");
  connect(LogPathBtn, &QPushButton::clicked, this, [this] { LogPathBtnClick(); });
}

// Fills every control from the flags and values. A missing log path shows the Log folder under the
// program's directory instead of an empty edit.
void TKVSettingsEventLogPage::Load(const TAKelvaneSettings& s) {
  const TAKelvaneFlags& f = s.Flags;

  LogBtn->setChecked(f.test(fLogMode));
  LogClientErrorBtn->setChecked(f.test(fLogClientError));
  LogClientRequestBtn->setChecked(f.test(fLogClientRequest));
  LogClientDetailBtn->setChecked(f.test(fLogClientDetail));
  LogServerErrorBtn->setChecked(f.test(fLogServerError));
  LogServerRequestBtn->setChecked(f.test(fLogServerRequest));
  LogServerDetailBtn->setChecked(f.test(fLogServerDetail));
  // For example, an empty LogPath with the program in /opt/app shows "/opt/app/Log". Store then
  // writes that shown path back as the stored path.
  LogPathEdit->setText(s.LogPath.empty() ? fromStd(platform::programDir() + "/Log")
                                         : fromStd(s.LogPath));
  // A MaxLogTime of 0 or less means no deletion: the box is unticked and the spin box shows 30.
  // For example, a stored 7 shows ticked with 7, and a stored 0 shows unticked with 30.
  DeleteLogBtn->setChecked(s.MaxLogTime > 0);
  showStoredValue(DeleteLogEdit, s.MaxLogTime < 1 ? 30 : s.MaxLogTime);
}

// Every control but the log switch needs the log on. The server events also need serverMode, and
// the day count also needs the delete box ticked.
void TKVSettingsEventLogPage::UpdateEnabled(bool serverMode) {
  const bool log = LogBtn->isChecked();
  enable({LogClientLabel, LogClientErrorBtn, LogClientRequestBtn, LogClientDetailBtn, LogPathLabel,
          LogPathEdit, LogPathBtn, DeleteLogBtn},
         log);
  enable({LogServerLabel, LogServerErrorBtn, LogServerRequestBtn, LogServerDetailBtn},
         log && serverMode);
  enable({DeleteLogEdit, DeleteLogUnitLabel}, log && DeleteLogBtn->isChecked());
}

// Each flag of this page is written both ways with set(flag, value), so the result does not depend
// on the flags being cleared beforehand.
void TKVSettingsEventLogPage::Store(TAKelvaneSettings& s) const {
  TAKelvaneFlags& f = s.Flags;

  // Event log: the event choices are stored as they stand, also with the log off.
  f.set(fLogMode, LogBtn->isChecked());
  f.set(fLogClientError, LogClientErrorBtn->isChecked());
  f.set(fLogClientRequest, LogClientRequestBtn->isChecked());
  f.set(fLogClientDetail, LogClientDetailBtn->isChecked());
  f.set(fLogServerError, LogServerErrorBtn->isChecked());
  f.set(fLogServerRequest, LogServerRequestBtn->isChecked());
  f.set(fLogServerDetail, LogServerDetailBtn->isChecked());
  s.LogPath = toStd(LogPathEdit->text());
  // Unticked stores 0, which Load reads back as no deletion. Ticked stores the spin value, which
  // lies between 1 and 999.
  s.MaxLogTime = DeleteLogBtn->isChecked() ? DeleteLogEdit->value() : 0;
}

// The dialog starts at the path in the edit. Its FolderName is taken only when Execute returns
// true, so a cancelled pick leaves the edit as it was.
void TKVSettingsEventLogPage::LogPathBtnClick() {
  FolderDialog->FolderName = LogPathEdit->text();
  if (FolderDialog->Execute()) LogPathEdit->setText(FolderDialog->FolderName);
}
