#pragma once
// The settings dialog's E-Mail page: the mail server the notifications go through, its log-on,
// and the originator, subject and templates of the mails, with the template pickers.
#include <QWidget>

#include "settings/AKelvaneSettings.h"

class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TKVSettingsEmailPage : public QWidget {
  Q_OBJECT
 public:
  explicit TKVSettingsEmailPage(QWidget* parent = nullptr);

  // Fills the controls from the settings, and stores them back (the flags of this page are
  // clear when Store is called).
  void Load(const TAKelvaneSettings& settings);
  void Store(TAKelvaneSettings& settings) const;
  // Enables each control as the ones it depends on are set.
  void UpdateEnabled();

  void SmtpSuccessBtnClick();
  void SmtpErrorBtnClick();

  // The server as the service will look it up: the edit's text without the blanks round it
  // (the platform's trimming rule).
  QString SmtpServer() const;
  // Whether the server is the stored one, left as it was shown: a stored server that names no
  // host (an earlier version stored what it was given) is kept then, and said when the dialog
  // opens; a server typed is checked.
  bool SmtpServerAsStored() const;
  // The stored server when it names no host the lookup finds as meant, else empty.
  QString StoredServerProblem;
  // A line above the groups that says what the page shows that the service would refuse;
  // hidden when empty.
  void ShowNotice(const QString& text);
  QLabel* NoticeLabel = nullptr;

  QGroupBox* SmtpGroup = nullptr;
  QLabel* SmtpServerLabel = nullptr;
  QLineEdit* SmtpServerEdit = nullptr;
  QLabel* SmtpPortLabel = nullptr;
  QLineEdit* SmtpPortEdit = nullptr;
  QCheckBox* SmtpLoginBtn = nullptr;
  QLabel* SmtpLoginLabel = nullptr;
  QLineEdit* SmtpLoginEdit = nullptr;
  QLabel* SmtpPasswordLabel = nullptr;
  QLineEdit* SmtpPasswordEdit = nullptr;
  QLabel* SmtpConfirmLabel = nullptr;
  QLineEdit* SmtpConfirmEdit = nullptr;
  QGroupBox* EmailGroup = nullptr;
  QLabel* SmtpFromLabel = nullptr;
  QLineEdit* SmtpFromEdit = nullptr;
  QLabel* SmtpSubjectLabel = nullptr;
  QLineEdit* SmtpSubjectEdit = nullptr;
  QLabel* SmtpSuccessLabel = nullptr;
  QLineEdit* SmtpSuccessEdit = nullptr;
  QPushButton* SmtpSuccessBtn = nullptr;
  QLabel* SmtpErrorLabel = nullptr;
  QLineEdit* SmtpErrorEdit = nullptr;
  QPushButton* SmtpErrorBtn = nullptr;
  QFileDialog* TxtOpenDialog = nullptr;  // made at its first use
  QString TextFiles;                     // the kind of file it lists, in the language shown

 private:
  QString shownServer_;
};
