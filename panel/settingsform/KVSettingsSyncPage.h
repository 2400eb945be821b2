#pragma once
// The settings dialog's Synchronization page: whether the service sets the clock, which time
// differences it ignores, and whether it steps the clock or approaches the time gradually.
#include <QWidget>

#include "settings/AKelvaneSettings.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSpinBox;

class TKVSettingsSyncPage : public QWidget {
  Q_OBJECT
 public:
  explicit TKVSettingsSyncPage(QWidget* parent = nullptr);

  // Fills the controls from the settings, and stores them back (the flags of this page are
  // clear when Store is called).
  void Load(const TAKelvaneSettings& settings);
  void Store(TAKelvaneSettings& settings) const;
  // Enables each control as the ones it depends on are set.
  void UpdateEnabled();

  QGroupBox* SyncGroup = nullptr;
  QCheckBox* SyncClockBtn = nullptr;
  QCheckBox* SyncMinDiffBtn = nullptr;
  QSpinBox* SyncMinDiffEdit = nullptr;
  QComboBox* SyncMinDiffCombo = nullptr;
  QCheckBox* SyncMaxDiffBtn = nullptr;
  QSpinBox* SyncMaxDiffEdit = nullptr;
  QComboBox* SyncMaxDiffCombo = nullptr;
  QLabel* SyncAdjustLabel = nullptr;
  QRadioButton* SyncSingleStepBtn = nullptr;
  QRadioButton* SyncSuccessiveBtn = nullptr;
  QRadioButton* SyncSuccessiveAlwaysBtn = nullptr;
  QRadioButton* SyncSuccessiveDiffBtn = nullptr;
  QSpinBox* SyncSuccessiveDiffEdit = nullptr;
  QComboBox* SyncSuccessiveDiffCombo = nullptr;
  QLabel* SyncMaxAdjustLabel = nullptr;
  QSpinBox* SyncMaxAdjustEdit = nullptr;
  QLabel* SyncMaxAdjustUnitLabel = nullptr;

 private:
  // The exclusive choices; a member of each can be unchecked by code.
  QButtonGroup* adjustGroup_ = nullptr;
  QButtonGroup* successiveGroup_ = nullptr;
};
