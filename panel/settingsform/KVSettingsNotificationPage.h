#pragma once
// The settings dialog's Notification page: what the panel and the service tell the user after
// each synchronization (a message, a mail, a sound) and when to warn, with the sound pickers.
#include <QWidget>

#include "settings/AKelvaneSettings.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class TKVSettingsNotificationPage : public QWidget {
  Q_OBJECT
 public:
  explicit TKVSettingsNotificationPage(QWidget* parent = nullptr);

  // Fills the controls from the settings, and stores them back (the flags of this page are
  // clear when Store is called).
  void Load(const TAKelvaneSettings& settings);
  void Store(TAKelvaneSettings& settings) const;
  // Whether the sound's name is as Load showed it (a stored sound that cannot play is kept and
  // said when the dialog opens; one the user typed or picked must play).
  bool SoundAsStored(const QLineEdit* edit) const;
  // A notice above the page, hidden while empty: a stored sound that cannot play.
  void ShowNotice(const QString& text);
  QLabel* NoticeLabel = nullptr;
  // Enables each control as the ones it depends on are set.
  void UpdateEnabled();

  void SuccessSelectBtnClick();
  void ErrorSelectBtnClick();

  QGroupBox* NotificationGroup = nullptr;
  QLabel* SuccessLabel = nullptr;
  QCheckBox* SuccessMessageBtn = nullptr;
  QCheckBox* SuccessEmailBtn = nullptr;
  QLineEdit* SuccessEmailEdit = nullptr;
  QCheckBox* SuccessSoundBtn = nullptr;
  QLineEdit* SuccessSoundEdit = nullptr;
  QPushButton* SuccessPlayBtn = nullptr;
  QPushButton* SuccessSelectBtn = nullptr;
  QLabel* ErrorLabel = nullptr;
  QCheckBox* ErrorMessageBtn = nullptr;
  QCheckBox* ErrorEmailBtn = nullptr;
  QLineEdit* ErrorEmailEdit = nullptr;
  QCheckBox* ErrorSoundBtn = nullptr;
  QLineEdit* ErrorSoundEdit = nullptr;
  QPushButton* ErrorPlayBtn = nullptr;
  QPushButton* ErrorSelectBtn = nullptr;
  QCheckBox* WarningBtn = nullptr;
  QSpinBox* WarningEdit = nullptr;
  QComboBox* WarningCombo = nullptr;
  QCheckBox* DiffBtn = nullptr;
  QSpinBox* DiffEdit = nullptr;
  QComboBox* DiffCombo = nullptr;
  QFileDialog* OpenDialog = nullptr;  // made at its first use
  QString SoundFiles;                 // the kind of file it lists, in the language shown

 private:
  QString shownSuccessSound_;
  QString shownErrorSound_;
  // Sounds and mails stored on without a name show off; while their box stays off the flag is
  // kept as stored.
  TAKelvaneFlags keptFlags_;
};
