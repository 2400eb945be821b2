#pragma once
// The wizard's tray-clock page: whether the tray clock starts with the desktop.
#include "wizard/WizardBandPage.h"

class QLabel;
class QRadioButton;

class TWizardTrayPage : public TWizardBandPage {
 public:
  TWizardTrayPage();

  QRadioButton* NoTrayBtn = nullptr;
  QRadioButton* TrayBtn = nullptr;
  QLabel* TrayMissingLabel = nullptr;  // shown where the tray clock's program is not
};
