/*
 * Fills the welcome strip page with three text labels in the column beside the strip, under the
 * title that the base class creates.
 */
#include "wizard/WizardWelcomePage.h"

#include "wizard/WizardLayout.h"

TWizardWelcomePage::TWizardWelcomePage()
    : TWizardStripPage("WelcomeTab", "WelcomeTitle",
                       QStringLiteral("Welcome to the Kelvane Configuration Wizard")) {
  // Starts at y 72, below the title's band from 14 to 58.
  MakeWizardLabel(this, "WelcomeText1",
                  QStringLiteral("This will setup a basic configuration to use Kelvane on your "
                                 "computer."),
                  QRect(kWizardStripTextLeft, 72, kWizardStripTextWidth, 32));
  MakeWizardLabel(this, "WelcomeText2",
                  QStringLiteral("The following pages will request some information about your "
                                 "network environment and how to use the software."),
                  QRect(kWizardStripTextLeft, 112, kWizardStripTextWidth, 48));
  // Placed at 262, well below the second label's end at 160, so that the instruction sits apart
  // near the bottom of the page.
  MakeWizardLabel(this, "WelcomeText3",
                  QStringLiteral("Click 'Next' to continue or 'Cancel' to exit the wizard."),
                  QRect(kWizardStripTextLeft, 262, kWizardStripTextWidth, 32));
}
