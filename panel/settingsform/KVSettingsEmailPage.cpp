// The settings dialog's E-Mail page: its controls, the rules that enable them, how they are
// filled and stored, and the template pickers.
#include "panel/settingsform/KVSettingsEmailPage.h"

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

#include "panel/settingsform/SettingsFormControls.h"
#include "platform/core/hostname.h"
#include "platform/core/portnumber.h"
#include "platform/core/texttrim.h"

using namespace settingsform;

// Builds two grouped grids and a hidden notice line stacked above them. The controls are kept in
// public members so that Load, UpdateEnabled, Store and the dialog can read, enable and fill them.
TKVSettingsEmailPage::TKVSettingsEmailPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("EmailTab"));
  SmtpGroup = makeGroup(this, "SmtpGroup", "SMTP Server");
  QWidget* s = SmtpGroup;
  SmtpServerLabel = makeLabel(s, "SmtpServerLabel", "SMTP Server:");
  SmtpServerEdit = makeEdit(s, "SmtpServerEdit");
  SmtpPortLabel = makeLabel(s, "SmtpPortLabel", "Port:");
  SmtpPortEdit = makeEdit(s, "SmtpPortEdit");
  SmtpPortEdit->setMaximumWidth(70);
  SmtpLoginBtn = makeCheck(s, "SmtpLoginBtn", "Server requires authentication");
  SmtpLoginLabel = makeLabel(s, "SmtpLoginLabel", "Login name:");
  SmtpLoginEdit = makeEdit(s, "SmtpLoginEdit");
  SmtpPasswordLabel = makeLabel(s, "SmtpPasswordLabel", "Password:");
  SmtpPasswordEdit = makeEdit(s, "SmtpPasswordEdit", true);
  SmtpConfirmLabel = makeLabel(s, "SmtpConfirmLabel", "Confirm:");
  SmtpConfirmEdit = makeEdit(s, "SmtpConfirmEdit", true);
  // Column 0 only holds kIndent of width. The server label spans columns 0 and 1, so its edit and
  // the port use columns 2 to 4, the same columns as the rows placeLoginRows adds from row 2.
  auto* g = new QGridLayout(s);
  g->setColumnMinimumWidth(0, kIndent);
  g->setVerticalSpacing(4);
  g->addWidget(SmtpServerLabel, 0, 0, 1, 2);
  g->addWidget(SmtpServerEdit, 0, 2);
  g->addWidget(SmtpPortLabel, 0, 3);
  g->addWidget(SmtpPortEdit, 0, 4);
  g->addWidget(SmtpLoginBtn, 1, 0, 1, 5);
  placeLoginRows(g, 2, SmtpLoginLabel, SmtpLoginEdit, SmtpPasswordLabel, SmtpPasswordEdit,
                 SmtpConfirmLabel, SmtpConfirmEdit);
  // Columns 2 and 4 take the spare width, so the server and port edits grow while the labels keep
  // their size. The port edit is still capped at 70 pixels.
  g->setColumnStretch(2, 1);
  g->setColumnStretch(4, 1);

  EmailGroup = makeGroup(this, "EmailGroup", "E-Mail Settings");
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

  // The notice stays hidden until ShowNotice gives it text, so no empty line sits above the groups
  // while there is nothing to say.
  NoticeLabel = named(new QLabel(this), "EmailNoticeLabel");
  NoticeLabel->setWordWrap(true);
  NoticeLabel->hide();

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(NoticeLabel);
  v->addWidget(SmtpGroup);
  v->addWidget(EmailGroup);
  v->addStretch(1);

  // Each Select button reaches its handler through a lambda. The handlers are public methods, so
  // they can also be called directly.
  connect(SmtpSuccessBtn, &QPushButton::clicked, this, [this] { SmtpSuccessBtnClick(); });
  connect(SmtpErrorBtn, &QPushButton::clicked, this, [this] { SmtpErrorBtnClick(); });
}

// Fills every control from the settings. UpdateEnabled reads the authentication checkbox, so it
// reflects the loaded state only once this has run.
void TKVSettingsEmailPage::Load(const TAKelvaneSettings& s) {
  const TAKelvaneFlags& f = s.Flags;

  SmtpServerEdit->setText(fromStd(s.SmtpServer));
  // Keeps the text exactly as shown, so that SmtpServerAsStored can later tell whether the edit
  // was touched.
  shownServer_ = SmtpServerEdit->text();
  // An empty server, or one that IsHostNameOrAddress accepts, leaves no problem. Anything else
  // that check refuses is kept here as shown, for the dialog to report.
  StoredServerProblem = s.SmtpServer.empty() || platform::IsHostNameOrAddress(s.SmtpServer)
                            ? QString()
                            : shownServer_;
  SmtpPortEdit->setText(QString::number(s.SmtpPort));
  SmtpLoginBtn->setChecked(f.test(fSmtpAuth));
  SmtpLoginEdit->setText(fromStd(s.SmtpLogin));
  SmtpPasswordEdit->setText(fromStd(s.SmtpPassword));
  // The confirm edit starts equal to the password, so an untouched pair matches.
  SmtpConfirmEdit->setText(fromStd(s.SmtpPassword));
  SmtpFromEdit->setText(fromStd(s.SmtpFrom));
  SmtpSubjectEdit->setText(fromStd(s.SmtpSubject));
  SmtpSuccessEdit->setText(fromStd(s.SmtpSuccessTemplate));
  SmtpErrorEdit->setText(fromStd(s.SmtpErrorTemplate));
}

// The login, password and confirm rows are usable only while authentication is ticked.
void TKVSettingsEmailPage::UpdateEnabled() {
  enable({SmtpLoginLabel, SmtpLoginEdit, SmtpPasswordLabel, SmtpPasswordEdit, SmtpConfirmLabel,
          SmtpConfirmEdit},
         SmtpLoginBtn->isChecked());
}

// fSmtpAuth is only ever set here, never cleared, so a correct result depends on the caller
// clearing the flags as the header says. Login and password are written only while authentication
// is ticked; otherwise the values already in s stay.
void TKVSettingsEmailPage::Store(TAKelvaneSettings& s) const {
  TAKelvaneFlags& f = s.Flags;

  // Blanks round a host name are no part of it: the service would look them up. The form has
  // refused a port that is none.
  s.SmtpServer = toStd(SmtpServer());
  // When ParsePortNumber gives no value, the assignment is skipped and s.SmtpPort keeps what it
  // held.
  if (const auto port = platform::ParsePortNumber(toStd(SmtpPortEdit->text()))) s.SmtpPort = *port;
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

// Store writes this rather than the raw text, so what is stored is what the service would look up.
QString TKVSettingsEmailPage::SmtpServer() const {
  return platform::TrimBlanks(SmtpServerEdit->text());
}

// Compares the untrimmed text, so this is true only when the edit holds exactly what Load put
// there; even an added blank counts as typed.
bool TKVSettingsEmailPage::SmtpServerAsStored() const {
  return SmtpServerEdit->text() == shownServer_;
}

// Empty text hides the line again, so passing QString() clears the notice.
void TKVSettingsEmailPage::ShowNotice(const QString& text) {
  NoticeLabel->setText(text);
  NoticeLabel->setVisible(!text.isEmpty());
}

// Both pickers hand pickFile the shared TxtOpenDialog member and the TextFiles kind. Only the edit
// passed differs, here the success template's.
void TKVSettingsEmailPage::SmtpSuccessBtnClick() {
  pickFile(this, TxtOpenDialog, false, TextFiles, SmtpSuccessEdit);
}

void TKVSettingsEmailPage::SmtpErrorBtnClick() {
  pickFile(this, TxtOpenDialog, false, TextFiles, SmtpErrorEdit);
}
