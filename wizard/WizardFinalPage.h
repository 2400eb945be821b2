#pragma once
// The wizard's last page: that the configuration is done, or what of the finish failed.
#include "wizard/WizardStripPage.h"

class QLabel;

class TWizardFinalPage : public TWizardStripPage {
 public:
  TWizardFinalPage();

  QLabel* FinalText1 = nullptr;
  QLabel* FinalText2 = nullptr;
  QLabel* FinalErrors = nullptr;  // the failures of the finish, when there are any
  // What the finish turned on that the stored settings had off, when there is any.
  QLabel* FinalNotes = nullptr;
};
