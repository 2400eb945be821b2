#pragma once
// The wizard's first page: what the wizard will do, and how to go on.
#include "wizard/WizardStripPage.h"

class TWizardWelcomePage : public TWizardStripPage {
 public:
  TWizardWelcomePage();
};
