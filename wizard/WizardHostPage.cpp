/*
 * Builds the wizard's time-server page with every control at a fixed designed position: a hint,
 * the option to pick from the server list, the list itself, then the option to type a server with
 * its name field and protocol box. The list's rows and their pictures are filled in elsewhere;
 * this page only sets up the columns and hands the list the icons it is given. GrowingControls
 * tells whoever lays the page out which controls stretch or move when the page is larger than
 * designed.
 */
#include "wizard/WizardHostPage.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "settings/Protocols.h"
#include "settings/gui/HostListView.h"
#include "wizard/WizardLayout.h"
#include "wizard/WizardPageAnchors.h"

TWizardHostPage::TWizardHostPage(const QList<QIcon>& images)
    : TWizardBandPage("HostTab", QStringLiteral("Time Server"),
                      QStringLiteral("Enter a time server to use or select one from the list"),
                      wpHost) {
  MakeWizardLabel(this, "HostText",
                  QStringLiteral("Please select a time server from the host list to request the "
                                 "current time information. You can also enter a name or address "
                                 "into the field below."),
                  QRect(16, 64, 466, 30));
  SelectHostBtn =
      MakeWizardOption(this, "SelectHostBtn", QStringLiteral("Select a time server from the list"),
                       QRect(16, 94, 466, 18));
  // The list option starts checked, so picking from the list is what the page offers first.
  SelectHostBtn->setChecked(true);
  HostList = new THostListView(this, 3, QColor(248, 248, 248));
  HostList->setObjectName(QStringLiteral("HostList"));
  HostList->Images = images;
  HostList->ResetSort(0);
  HostList->setGeometry(34, 113, 448, 104);
  HostList->setHeaderLabels(
      {QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("Protocol")});
  // Name and Protocol keep 140 and 75 pixels; Description's 162 only holds until the stretch mode
  // below makes it take whatever the list's width leaves.
  HostList->setColumnWidth(0, 140);
  HostList->setColumnWidth(1, 162);
  HostList->setColumnWidth(2, 75);
  HostList->setSelectionMode(QAbstractItemView::SingleSelection);
  HostList->setIconSize(QSize(16, 16));
  // The description takes the room the name and protocol leave; a longer one ends in "…"
  // and shows whole as the row's tooltip.
  HostList->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  EnterHostBtn = MakeWizardOption(this, "EnterHostBtn",
                                  QStringLiteral("I want to use the following time server:"),
                                  QRect(16, 222, 466, 18));
  HostNameLabel = MakeWizardLabel(this, "HostNameLabel", QStringLiteral("Hostname/Address:"),
                                  QRect(34, 249, 112, 18), false);
  HostNameEdit = new QLineEdit(this);
  HostNameEdit->setObjectName(QStringLiteral("HostNameEdit"));
  HostNameEdit->setGeometry(150, 245, 332, 22);
  ProtocolLabel = MakeWizardLabel(this, "ProtocolLabel", QStringLiteral("Protocol:"),
                                  QRect(34, 280, 112, 18), false);
  ProtocolCombo = new QComboBox(this);
  ProtocolCombo->setObjectName(QStringLiteral("ProtocolCombo"));
  ProtocolCombo->setGeometry(150, 276, 332, 22);
  // Items are added in the table's order, so a combo index is the protocol's index in
  // KelvaneProtocols.
  for (const TKelvaneProtocol& p : KelvaneProtocols)
    ProtocolCombo->addItem(QString::fromLatin1(p.LongText));
}

QList<std::pair<QWidget*, int>> TWizardHostPage::GrowingControls() const {
  using A = TWizardPageAnchors;
  QList<std::pair<QWidget*, int>> named;
  // The cast is needed because the pair must hold a QWidget* to match the list's element type.
  named << std::make_pair(static_cast<QWidget*>(HostList), A::aRight | A::aBottom);
  // These widgets stand below the list, so they move down as it grows, and they also widen with
  // the page.
  for (QWidget* w : {static_cast<QWidget*>(EnterHostBtn), static_cast<QWidget*>(HostNameEdit),
                     static_cast<QWidget*>(ProtocolCombo)})
    named << std::make_pair(w, A::aRight | A::aMoveDown);
  // The labels only move down and keep their width; int() turns the lone enum value into the
  // pair's int.
  for (QWidget* w : {HostNameLabel, ProtocolLabel}) named << std::make_pair(w, int(A::aMoveDown));
  return named;
}
