#pragma once
// The wizard's time-server page: a server chosen from the list of the host file, or one
// typed with its protocol.
#include <QIcon>
#include <QList>
#include <utility>

#include "wizard/WizardBandPage.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class THostListView;

class TWizardHostPage : public TWizardBandPage {
 public:
  // images: the pictures of the list's rows, by number.
  explicit TWizardHostPage(const QList<QIcon>& images);

  // The controls that grow or move down as the page grows, with their anchors
  // (wizard/WizardPageAnchors.h): the list in both directions, what stands below it moving.
  QList<std::pair<QWidget*, int>> GrowingControls() const;

  QRadioButton* SelectHostBtn = nullptr;
  THostListView* HostList = nullptr;
  QRadioButton* EnterHostBtn = nullptr;
  QLabel* HostNameLabel = nullptr;
  QLineEdit* HostNameEdit = nullptr;
  QLabel* ProtocolLabel = nullptr;
  QComboBox* ProtocolCombo = nullptr;
};
