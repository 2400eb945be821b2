#pragma once
// The wizard's server page: whether this computer serves the time, and broadcasts it.
#include "wizard/WizardBandPage.h"

class QCheckBox;
class QRadioButton;

class TWizardServerPage : public TWizardBandPage {
 public:
  TWizardServerPage();

  QRadioButton* NoServerBtn = nullptr;
  QRadioButton* InstallServerBtn = nullptr;
  QCheckBox* SendMulticastBtn = nullptr;
};
