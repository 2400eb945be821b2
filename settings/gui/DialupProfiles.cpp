#include "settings/gui/DialupProfiles.h"

#include <QComboBox>
#include <string>

#include "platform/dialup.h"

int LoadDialupProfiles(QComboBox* Combo) {
  Combo->clear();
  int unreadable = 0;
  for (const std::string& name : platform::dialup::openBackend()->profiles(unreadable))
    Combo->addItem(QString::fromStdString(name));
  Combo->setCurrentIndex(Combo->count() > 0 ? 0 : -1);
  return unreadable;
}
