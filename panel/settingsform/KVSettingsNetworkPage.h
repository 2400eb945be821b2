#pragma once
// The settings dialog's Network page: the connection the client goes out on (the LAN or a
// dial-up profile of the phone book) and the SOCKS5 proxy.
#include <QWidget>

#include "settings/AKelvaneSettings.h"
#include "settings/NetworkChoice.h"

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
  // Store takes the source the dialog stores (settings/NetworkChoice.h decides what the
  // connection and the proxy store under it); the flags of NetworkChoiceFlags are as stored
  // when it is called.
  void Load(const TAKelvaneSettings& settings);
  void Store(TAKelvaneSettings& settings, TKelvaneTimeSource source) const;
  // Enables each control as the ones it depends on are set; dial-up and the proxy need
  // unicast, and keep their state while another source is chosen.
  void UpdateEnabled(TKelvaneTimeSource source);
  // Dial-up, or the proxy, is offered and chosen.
  bool DialupChosen() const;
  bool ProxyChosen() const;
  // The proxy's address as the service will look it up: without the blanks round it.
  QString ProxyAddress() const;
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
  // The proxy stored on without an address shows off; while its box stays off the flag is kept.
  bool keptProxyMode_ = false;
};
