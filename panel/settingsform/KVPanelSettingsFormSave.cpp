// The settings dialog's checks and its save: what must hold before anything is stored, the
// questions on closing, and the order in which the pages write the settings back.
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <exception>

#include "components/mail/AMailboxList.h"
#include "panel/settingsform/SettingsFormControls.h"

using namespace settingsform;

namespace {

// An address the proxy can be reached at: four decimal numbers of 0 to 255 joined by dots,
// or a host name (letters, digits and hyphens in labels of up to 63 characters).
bool validProxyAddress(const QString& text) {
  const QStringList parts = text.split(u'.');
  bool numeric = true;
  for (const QString& p : parts)
    for (QChar c : p)
      if (!c.isDigit()) numeric = false;
  if (numeric) {
    if (parts.size() != 4) return false;
    for (const QString& p : parts) {
      bool ok = false;
      if (p.isEmpty() || p.size() > 3 || p.toInt(&ok) > 255 || !ok) return false;
    }
    return true;
  }
  if (text.size() > 253) return false;
  for (const QString& label : parts) {
    if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
      return false;
    for (QChar c : label)
      if (c.unicode() > 127 || !(c.isLetterOrNumber() || c == u'-')) return false;
  }
  return true;
}

bool validMailboxes(const QString& text) {
  std::vector<TAMailbox> list;
  return ParseMailboxList(text.toStdString(), list);
}

bool validPort(const QString& text) {
  int port = 0;
  return ReadDecimal(text, port) && port >= 1 && port <= 65535;
}

}  // namespace

const char* TKVPanelSettingsForm::CheckControls() const {
  if (DialupBtn->isChecked() && PasswordEdit->text() != ConfirmEdit->text())
    return "SAVE_PASSDIFFERENT";
  if (ProxyBtn->isChecked() && ProxyPassEdit->text() != ProxyConfirmEdit->text())
    return "SAVE_PROXYPASSDIFFERENT";
  // A proxy the user turned on needs an address and a port it can have: saving it without
  // an address would switch the proxy off without a word.
  if (ProxyBtn->isChecked()) {
    if (!validProxyAddress(ProxyAddressEdit->text().trimmed())) return "SAVE_PROXYADDRESS";
    if (!validPort(ProxyPortEdit->text())) return "SAVE_PROXYPORT";
  }
  if (SmtpLoginBtn->isChecked() && SmtpPasswordEdit->text() != SmtpConfirmEdit->text())
    return "SAVE_SMTPPASSDIFFERENT";
  if ((SuccessEmailBtn->isChecked() || ErrorEmailBtn->isChecked()) &&
      SmtpServerEdit->text().isEmpty())
    return "SAVE_SMTPREQUIRED";
  // The addresses as the service will read them when it mails.
  if ((SuccessEmailBtn->isChecked() && !validMailboxes(SuccessEmailEdit->text())) ||
      (ErrorEmailBtn->isChecked() && !validMailboxes(ErrorEmailEdit->text())) ||
      ((SuccessEmailBtn->isChecked() || ErrorEmailBtn->isChecked()) &&
       !SmtpFromEdit->text().trimmed().isEmpty() && SmtpFromEdit->text().trimmed() != "<>" &&
       !validMailboxes(SmtpFromEdit->text())))
    return "SAVE_MAILADDRESS";
  return nullptr;
}

void TKVPanelSettingsForm::showCheckFailure(const char* key) {
  QMessageBox box(QMessageBox::Warning, Text("SAVE_CAPTION"), Text(key), QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void TKVPanelSettingsForm::done(int result) {
  bool canClose = true;
  FormCloseQuery(result, canClose);
  if (canClose) QDialog::done(result);
}

void TKVPanelSettingsForm::FormCloseQuery(int modalResult, bool& canClose) {
  canClose = true;
  if (modalResult != QDialog::Accepted && modalResult != QDialog::Rejected) return;
  if (modalResult == QDialog::Rejected) {
    if (!ApplyBtn->isEnabled()) return;
    QMessageBox box(QMessageBox::Question, Text("SAVE_CAPTION"), Text("SAVE_CHANGES"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setTextFormat(Qt::PlainText);
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    if (answer == QMessageBox::No) return;
    if (answer != QMessageBox::Yes) {
      canClose = false;
      return;
    }
  }
  if (const char* key = CheckControls()) {
    showCheckFailure(key);
    canClose = false;
    return;
  }
  // A save that did not happen keeps the dialog open, so nothing looks stored that is not.
  if (!ApplyBtnClick()) canClose = false;
}

bool TKVPanelSettingsForm::ApplyBtnClick() {
  if (const char* key = CheckControls()) {
    showCheckFailure(key);
    return false;
  }
  if (!Settings) return false;
  storeToSettings();

  bool saved = false;
  try {
    saved = OnApplySettings && OnApplySettings(this);
  } catch (const std::exception& e) {
    QMessageBox box(QMessageBox::Critical, Text("SAVE_CAPTION"), QString::fromUtf8(e.what()),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    saved = false;
  }
  // Unsaved changes keep Apply enabled: it is the dialog's only record that something is
  // still to be stored.
  if (!saved) return false;
  if (TrayClockChanged && OnUpdateTrayClock) OnUpdateTrayClock(this);
  ApplyBtn->setEnabled(false);
  TrayClockChanged = false;
  return true;
}

void TKVPanelSettingsForm::storeToSettings() {
  TAKelvaneFlags& f = Settings->Flags;

  f.reset();
  for (size_t i = 0; i < ViewFlags.size(); ++i)
    if (SavedViewFlags[i]) f.set(ViewFlags[i]);
  storeGeneralPages();
  storeSourcePages();
  storeLogMailPages();
  storeServerPage();
  storeTrayPage();
}
