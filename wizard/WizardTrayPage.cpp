/*
 * Builds the tray-clock page: two explanatory labels, a no/yes pair of radio options, and a notice
 * under the yes option that starts hidden.
 */
#include "wizard/WizardTrayPage.h"

#include <QLabel>
#include <QRadioButton>

#include "wizard/WizardLayout.h"

TWizardTrayPage::TWizardTrayPage()
    : TWizardBandPage("TrayTab", QStringLiteral("Tray Clock"),
                      QStringLiteral("Select here if you want to enable the tray clock in the "
                                     "system tray"),
                      wpTray) {
  MakeWizardLabel(
      this, "TrayText1",
      QStringLiteral("Kelvane has a built-in tray clock feature. The clock sits in the system "
                     "tray of your desktop's panel. The Tray Clock shows detailed "
                     "time and date information and offers direct access to several "
                     "features of Kelvane."),
      QRect(16, 70, 466, 58));
  MakeWizardLabel(this, "TrayText2",
                  QStringLiteral("Please select here if you want to install the tray clock. The "
                                 "appearance of the clock can be set in the Kelvane "
                                 "configuration panel."),
                  QRect(16, 134, 466, 44));
  NoTrayBtn = MakeWizardOption(this, "NoTrayBtn",
                               QStringLiteral("No, I don't want to install the tray clock now"),
                               QRect(32, 196, 450, 20));
  TrayBtn =
      MakeWizardOption(this, "TrayBtn", QStringLiteral("Yes, I want to install the tray clock"),
                       QRect(32, 222, 450, 20));
  // Unlike the server page, the yes option is the default here, so installing the tray clock is
  // preselected.
  TrayBtn->setChecked(true);
  // Placed at x 50, indented under the yes option at 32, and at y 248, one 26-pixel row below that
  // option.
  TrayMissingLabel =
      MakeWizardLabel(this, "TrayMissingLabel",
                      QStringLiteral("The tray clock program is not installed on this computer."),
                      QRect(50, 248, 432, 20));
  // Hidden on construction; this constructor never shows it, so it appears only if other code
  // shows it.
  TrayMissingLabel->hide();
}
