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
  // holds (settings/gui/DialupProfiles.h fills it).
  void Load(const TAKelvaneSettings& settings);
  void Store(TAKelvaneSettings& settings) const;
  // Enables each control as the ones it depends on are set; dial-up and the proxy need
  // unicast.
  void UpdateEnabled(bool unicast);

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
