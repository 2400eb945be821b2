#pragma once
// The wizard's network page: the LAN, or a dial-up profile of the phone book with the login
// and password to connect with.
#include "wizard/WizardBandPage.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class TWizardNetworkPage : public TWizardBandPage {
 public:
  TWizardNetworkPage();

  QRadioButton* LanBtn = nullptr;
  QRadioButton* DialupBtn = nullptr;
  QLabel* ProfileLabel = nullptr;
  QComboBox* ProfileCombo = nullptr;
  QLabel* LoginLabel = nullptr;
  QLineEdit* LoginEdit = nullptr;
  QLabel* PasswordLabel = nullptr;
  QLineEdit* PasswordEdit = nullptr;
};
