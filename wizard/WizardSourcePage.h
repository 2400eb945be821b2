#pragma once
// The wizard's time-source page: ask a server (unicast), ask the local network (anycast) or
// listen to a server's broadcasts (multicast).
#include "wizard/WizardBandPage.h"

class QRadioButton;

class TWizardSourcePage : public TWizardBandPage {
 public:
  TWizardSourcePage();

  QRadioButton* UnicastBtn = nullptr;
  QRadioButton* AnycastBtn = nullptr;
  QRadioButton* MulticastBtn = nullptr;
};
