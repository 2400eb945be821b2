#pragma once
// The settings dialog's Server Mode page: which time protocols the service serves, on which
// sockets and address, and the SNTP multicast it sends.
#include <QStringList>
#include <QWidget>
#include <string>

#include "settings/AKelvaneSettings.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSpinBox;

class TKVSettingsServerPage : public QWidget {
  Q_OBJECT
 public:
  explicit TKVSettingsServerPage(QWidget* parent = nullptr);

  // Fills the controls from the settings, and stores them back (the flags of this page are
  // clear when Store is called). Load picks the stored address from those SetAddresses gave;
  // a stored address this machine lacks gets a row of its own ("10.9.9.9 (not on this
  // machine)", by NotLocalText), and so does one that is no address at all (by NoAddressText,
  // and StoredAddressProblem names it for the dialog to say). While that row stays chosen OK
  // stores the address as it was stored.
  void Load(const TAKelvaneSettings& settings);
  void Store(TAKelvaneSettings& settings) const;
  // Enables each control as the ones it depends on are set.
  void UpdateEnabled();
  // The address choices: allText (all addresses) first, then the local addresses.
  void SetAddresses(const QString& allText, const QStringList& addresses);
  // Captions of a stored address's own row, with %s for the address.
  QString NotLocalText = QStringLiteral("%s (not on this machine)");
  QString NoAddressText = QStringLiteral("%s (no address)");
  // The stored address when it is none the servers can serve on, else empty.
  QString StoredAddressProblem;
  // A line above the group that says what the page shows that the service would refuse;
  // hidden when empty.
  void ShowNotice(const QString& text);
  QLabel* NoticeLabel = nullptr;

  QGroupBox* ServerGroup = nullptr;
  QCheckBox* ServerBtn = nullptr;
  QCheckBox* ServerSntpBtn = nullptr;
  QCheckBox* ServerMulticastBtn = nullptr;
  QSpinBox* ServerMulticastEdit = nullptr;
  QLabel* ServerMulticastUnitLabel = nullptr;
  QCheckBox* ServerTimeBtn = nullptr;
  QLabel* ServerTimeModeLabel = nullptr;
  QRadioButton* ServerTimeTcpBtn = nullptr;
  QRadioButton* ServerTimeUdpBtn = nullptr;
  QRadioButton* ServerTimeBothBtn = nullptr;
  QCheckBox* ServerDaytimeBtn = nullptr;
  QLabel* ServerDaytimeModeLabel = nullptr;
  QRadioButton* ServerDaytimeTcpBtn = nullptr;
  QRadioButton* ServerDaytimeUdpBtn = nullptr;
  QRadioButton* ServerDaytimeBothBtn = nullptr;
  QLabel* ServerDaytimeAdjustLabel = nullptr;
  QRadioButton* ServerDaytimeUtcBtn = nullptr;
  QRadioButton* ServerDaytimeLocalBtn = nullptr;
  QLabel* ServerAddressLabel = nullptr;
  QComboBox* ServerAddressCombo = nullptr;

 private:
  void showStoredAddress(const std::string& stored);
  // The row Load chose for the stored address, and that address as stored.
  int shownAddressRow_ = 0;
  std::string shownAddress_;
  // The settings Load showed, for what is stored as it was while shown unchanged.
  TAKelvaneSettings stored_;
  // The exclusive choices; a member of each can be unchecked by code.
  QButtonGroup* timeModeGroup_ = nullptr;
  QButtonGroup* daytimeModeGroup_ = nullptr;
  QButtonGroup* daytimeZoneGroup_ = nullptr;
};
