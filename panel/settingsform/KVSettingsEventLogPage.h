#pragma once
// The settings dialog's Event Log page: whether and what the service logs, where, and for how
// long it keeps the logs, with the folder picker.
#include <QWidget>

#include "settings/AKelvaneSettings.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TAFolderDialog;

class TKVSettingsEventLogPage : public QWidget {
  Q_OBJECT
 public:
  explicit TKVSettingsEventLogPage(QWidget* parent = nullptr);

  // Fills the controls from the settings, and stores them back (the flags of this page are
  // clear when Store is called).
  void Load(const TAKelvaneSettings& settings);
  void Store(TAKelvaneSettings& settings) const;
  // Enables each control as the ones it depends on are set; the server's events need the
  // server mode.
  void UpdateEnabled(bool serverMode);

  void LogPathBtnClick();

  QGroupBox* LogGroup = nullptr;
  QCheckBox* LogBtn = nullptr;
  QLabel* LogClientLabel = nullptr;
  QCheckBox* LogClientErrorBtn = nullptr;
  QCheckBox* LogClientRequestBtn = nullptr;
  QCheckBox* LogClientDetailBtn = nullptr;
  QLabel* LogServerLabel = nullptr;
  QCheckBox* LogServerErrorBtn = nullptr;
  QCheckBox* LogServerRequestBtn = nullptr;
  QCheckBox* LogServerDetailBtn = nullptr;
  QCheckBox* DeleteLogBtn = nullptr;
  QSpinBox* DeleteLogEdit = nullptr;
  QLabel* DeleteLogUnitLabel = nullptr;
  QLabel* LogPathLabel = nullptr;
  QLineEdit* LogPathEdit = nullptr;
  QPushButton* LogPathBtn = nullptr;
  TAFolderDialog* FolderDialog = nullptr;
};
