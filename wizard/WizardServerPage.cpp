/*
 * Builds the server-mode page: two explanatory labels, a no/yes pair of radio options for running
 * the time server, and a multicast checkbox indented under the yes option. The controls are kept
 * in public members so the wizard can read and change them later.
 */
#include "wizard/WizardServerPage.h"

#include <QCheckBox>
#include <QRadioButton>

#include "wizard/WizardLayout.h"

TWizardServerPage::TWizardServerPage()
    : TWizardBandPage("ServerTab", QStringLiteral("Server Mode"),
                      QStringLiteral("Select here if you want to enable server mode"), wpServer) {
  MakeWizardLabel(this, "ServerText1",
                  QStringLiteral("Kelvane can run as a time server for your time clients. Select "
                                 "one of the following options to enable or disable the time "
                                 "server mode."),
                  QRect(16, 70, 466, 30));
  MakeWizardLabel(this, "ServerText2",
                  QStringLiteral("Please note that the server mode can conflict with other time "
                                 "server applications on this computer. You should make sure "
                                 "first that there is no other server application running."),
                  QRect(16, 108, 466, 44));
  NoServerBtn = MakeWizardOption(this, "NoServerBtn",
                                 QStringLiteral("No, I don't need a time server on this computer"),
                                 QRect(32, 172, 450, 20));
  // No server is the preselected choice, so the page starts with server mode off.
  NoServerBtn->setChecked(true);
  InstallServerBtn = MakeWizardOption(this, "InstallServerBtn",
                                      QStringLiteral("Yes, I want to enable the time server mode"),
                                      QRect(32, 198, 450, 20));
  SendMulticastBtn = new QCheckBox(
      QStringLiteral("Send time information periodically to the local multicast address"), this);
  SendMulticastBtn->setObjectName(QStringLiteral("SendMulticastBtn"));
  // Indented to x 52, 20 pixels right of the options at 32, and placed at y 224, one 26-pixel row
  // below the yes option at 198, so it reads as part of that option.
  SendMulticastBtn->setGeometry(52, 224, 430, 20);
  // Starts disabled, matching the default no-server choice; nothing in this constructor turns it
  // on.
  SendMulticastBtn->setEnabled(false);
}
