/*
 * Builds the last page on the strip layout: fixed texts saying the configuration is done, plus two
 * hidden labels for the finish's failures and notes, which the form's showFinishResult fills and
 * shows.
 */
#include "wizard/WizardFinalPage.h"

#include <QLabel>

#include "wizard/WizardLayout.h"

TWizardFinalPage::TWizardFinalPage()
    : TWizardStripPage("FinalTab", "FinalTitle", QStringLiteral("Complete")) {
  FinalText1 = MakeWizardLabel(this, "FinalText1",
                               QStringLiteral("Kelvane was successfully configured regarding the "
                                              "information you've entered."),
                               QRect(kWizardStripTextLeft, 72, kWizardStripTextWidth, 32));
  FinalText2 = MakeWizardLabel(
      this, "FinalText2",
      QStringLiteral("To setup additional features or change the existing settings, please "
                     "click on the 'Settings' button in the configuration panel. "),
      QRect(kWizardStripTextLeft, 112, kWizardStripTextWidth, 48));
  // At y 262 it lies below both hidden labels, so it shows with any result; its name ending in
  // "Text3" is what the form anchors to move down as the window grows.
  MakeWizardLabel(this, "FinalText3", QStringLiteral("Click on 'Exit' to leave this wizard."),
                  QRect(kWizardStripTextLeft, 262, kWizardStripTextWidth, 32));
  // Its text is made from the string table at the finish, so it carries no name a language
  // file could address.
  FinalErrors = new QLabel(this);
  // Spans y 66 to 256, over both success texts, which are hidden when it shows.
  FinalErrors->setGeometry(kWizardStripTextLeft, 66, kWizardStripTextWidth, 190);
  FinalErrors->setWordWrap(true);
  FinalErrors->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Plain text, so a failure message is shown as written and never read as markup.
  FinalErrors->setTextFormat(Qt::PlainText);
  // Selectable so the failures can be copied.
  FinalErrors->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FinalErrors->hide();
  FinalNotes = new QLabel(this);
  FinalNotes->setGeometry(kWizardStripTextLeft, 164, kWizardStripTextWidth, 92);
  FinalNotes->setWordWrap(true);
  FinalNotes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FinalNotes->setTextFormat(Qt::PlainText);
  FinalNotes->hide();
}
