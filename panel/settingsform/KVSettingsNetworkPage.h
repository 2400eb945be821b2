#pragma once
// The settings dialog's Network page: the connection the client goes out on (the LAN or a
// dial-up profile of the phone book) and the SOCKS5 proxy.
#include <QWidget>

#include "settings/AKelvaneSettings.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class TKVSettingsNetworkPage : public QWidget {
  Q_OBJECT
 public:
  explicit TKVSettingsNetworkPage(QWidget* parent = nullptr);

  // Fills the controls from the settings, and stores them back (the flags of this page are
  // clear when Store is called). Load picks the stored profile from those the profile list
  // holds (settings/gui/DialupProfiles.h fills it). A dial-up connection whose profile the
  // list does not hold (the phone book lost it, or could not be read) keeps it: the profile is
  // added to the list and stays chosen, so that OK stores it as it was, and MissingProfile
  // names it for the dialog to say so. The LAN keeps a stored profile without showing it.
  void Load(const TAKelvaneSettings& settings);
  void Store(TAKelvaneSettings& settings) const;
  // Enables each control as the ones it depends on are set; dial-up and the proxy need
  // unicast.
  void UpdateEnabled(bool unicast);
  // A line above the groups that says what the page could not show as stored; hidden when
  // empty.
  void ShowNotice(const QString& text);

  QString MissingProfile;
  QLabel* NoticeLabel = nullptr;

  QGroupBox* ConnectionGroup = nullptr;
  QRadioButton* LanBtn = nullptr;
  QRadioButton* DialupBtn = nullptr;
  QLabel* ProfileLabel = nullptr;
  QComboBox* ProfileCombo = nullptr;
  QLabel* LoginLabel = nullptr;
  QLineEdit* LoginEdit = nullptr;
  QLabel* PasswordLabel = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QLabel* ConfirmLabel = nullptr;
  QLineEdit* ConfirmEdit = nullptr;
  QCheckBox* ConnectBtn = nullptr;
  QCheckBox* HangupBtn = nullptr;
  QGroupBox* ProxyGroup = nullptr;
  QCheckBox* ProxyBtn = nullptr;
  QLabel* ProxyAddressLabel = nullptr;
  QLineEdit* ProxyAddressEdit = nullptr;
  QLabel* ProxyPortLabel = nullptr;
  QLineEdit* ProxyPortEdit = nullptr;
  QLabel* ProxyLoginLabel = nullptr;
  QLineEdit* ProxyLoginEdit = nullptr;
  QLabel* ProxyPassLabel = nullptr;
  QLineEdit* ProxyPassEdit = nullptr;
  QLabel* ProxyConfirmLabel = nullptr;
  QLineEdit* ProxyConfirmEdit = nullptr;

 private:
  QButtonGroup* connectionGroup_ = nullptr;
};
