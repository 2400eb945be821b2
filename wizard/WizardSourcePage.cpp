/*
 * Builds the time-source page: an introduction, then three radio options, each followed by an
 * explanatory label indented beneath it. The options are public members for the wizard to read;
 * only their layout and default are set here.
 */
#include "wizard/WizardSourcePage.h"

#include <QRadioButton>

#include "wizard/WizardLayout.h"

TWizardSourcePage::TWizardSourcePage()
    : TWizardBandPage(
          "SourceTab", QStringLiteral("Time Source"),
          QStringLiteral("Select here how the client should receive the time information"),
          wpSource) {
  MakeWizardLabel(this, "SourceText",
                  QStringLiteral("The Kelvane client can receive the time information in three "
                                 "different ways. Please select one of the following options:"),
                  QRect(16, 66, 466, 30));
  UnicastBtn = MakeWizardOption(this, "UnicastBtn",
                                QStringLiteral("Send query to a special time server (Unicast)"),
                                QRect(16, 98, 466, 20));
  // Unicast is the preselected source, so a page left untouched answers with unicast.
  UnicastBtn->setChecked(true);
  // Each explanation sits at x 36, 20 pixels right of its option, with width 446 so that it ends
  // at 482, like the 466-wide options starting at 16.
  MakeWizardLabel(this, "UnicastText",
                  QStringLiteral("If this option is set, the time client will contact one or more "
                                 "time servers directly by its name or address to query the "
                                 "current time information."),
                  QRect(36, 118, 446, 30));
  // Each option starts a few pixels below the previous label's bottom: this one at 154, after the
  // text spanning 118 to 148.
  AnycastBtn = MakeWizardOption(this, "AnycastBtn",
                                QStringLiteral("Send broadcast to your local network (Anycast)"),
                                QRect(16, 154, 466, 20));
  MakeWizardLabel(this, "AnycastText",
                  QStringLiteral("In this case, the client sends a request to the local multicast "
                                 "or broadcast address. One or more servers will answer and the "
                                 "client will use the first one received."),
                  QRect(36, 174, 446, 44));
  // At 222, below the anycast text's span from 174 to 218; its own text then runs from 242 to 286.
  MulticastBtn = MakeWizardOption(
      this, "MulticastBtn",
      QStringLiteral("Listen to server messages from your local network (Multicast)"),
      QRect(16, 222, 466, 20));
  MakeWizardLabel(this, "MulticastText",
                  QStringLiteral("Select this option if a time server in your local network is "
                                 "sending time information periodically to the multicast "
                                 "address. The client will listen to this address."),
                  QRect(36, 242, 446, 44));
}
