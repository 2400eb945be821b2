/*
 * Builds the network page below the heading band that TWizardBandPage makes from the page's name,
 * heading, description and picture. Every control is placed at a fixed rectangle of the designed
 * window and owned by the page as its child. The controls that other code needs are kept in the
 * public members, while the explanatory texts are kept only as children of the page.
 */
#include "wizard/WizardNetworkPage.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "wizard/WizardLayout.h"

TWizardNetworkPage::TWizardNetworkPage()
    : TWizardBandPage("NetworkTab", QStringLiteral("Network Connection"),
                      QStringLiteral("Please select the network connection you want to use"),
                      wpNetwork) {
  MakeWizardLabel(this, "NetworkText1",
                  QStringLiteral("Select the kind of network connection to use with Kelvane. "
                                 "Please use the right connection to get access to a valid time "
                                 "server."),
                  QRect(16, 68, 466, 30));
  LanBtn =
      MakeWizardOption(this, "LanBtn", QStringLiteral("Use local area network connection (LAN)"),
                       QRect(24, 104, 450, 20));
  // The radio buttons are siblings on the page, so Qt makes them exclusive. Checking LAN here
  // means the page opens with one of the two choices selected.
  LanBtn->setChecked(true);
  DialupBtn = MakeWizardOption(this, "DialupBtn", QStringLiteral("Use dial up network connection"),
                               QRect(24, 126, 450, 20));
  MakeWizardLabel(this, "NetworkText2",
                  QStringLiteral("If you want to use a dial-up network profile, please enter also "
                                 "the login name and password to access the remote network."),
                  QRect(44, 150, 438, 30));
  // The field labels do not wrap. They sit at x 44, under NetworkText2, and each field starts at x
  // 150, which leaves a 6 px gap after the 100 px label.
  ProfileLabel = MakeWizardLabel(this, "ProfileLabel", QStringLiteral("Profile:"),
                                 QRect(44, 191, 100, 18), false);
  ProfileCombo = new QComboBox(this);
  ProfileCombo->setObjectName(QStringLiteral("ProfileCombo"));
  // The 18 px label row starts 4 px below the top of the 22 px field, which brings their middles
  // to within a pixel of each other (about 200 against 198).
  ProfileCombo->setGeometry(150, 187, 220, 22);
  LoginLabel = MakeWizardLabel(this, "LoginLabel", QStringLiteral("Login name:"),
                               QRect(44, 221, 100, 18), false);
  LoginEdit = new QLineEdit(this);
  LoginEdit->setObjectName(QStringLiteral("LoginEdit"));
  LoginEdit->setGeometry(150, 217, 220, 22);
  PasswordLabel = MakeWizardLabel(this, "PasswordLabel", QStringLiteral("Password:"),
                                  QRect(44, 251, 100, 18), false);
  PasswordEdit = new QLineEdit(this);
  PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
  PasswordEdit->setGeometry(150, 247, 220, 22);
  // Password echo mode hides the typed characters.
  PasswordEdit->setEchoMode(QLineEdit::Password);
}
