#pragma once
// The settings dialog's Server Mode page: which time protocols the service serves, on which
// sockets and address, and the SNTP multicast it sends.
#include <QStringList>
#include <QWidget>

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
  // clear when Store is called). Load picks the stored address from those SetAddresses gave.
  void Load(const TAKelvaneSettings& settings);
  void Store(TAKelvaneSettings& settings) const;
  // Enables each control as the ones it depends on are set.
  void UpdateEnabled();
  // The address choices: allText (all addresses) first, then the local addresses.
  void SetAddresses(const QString& allText, const QStringList& addresses);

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
  // The exclusive choices; a member of each can be unchecked by code.
  QButtonGroup* timeModeGroup_ = nullptr;
  QButtonGroup* daytimeModeGroup_ = nullptr;
  QButtonGroup* daytimeZoneGroup_ = nullptr;
};
