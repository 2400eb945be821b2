#include "settings/gui/DialupProfiles.h"

#include <QComboBox>
#include <string>

#include "platform/dialup.h"

void LoadDialupProfiles(QComboBox* Combo) {
  Combo->clear();
  for (const std::string& name : platform::dialup::openBackend()->profiles())
    Combo->addItem(QString::fromStdString(name));
  Combo->setCurrentIndex(Combo->count() > 0 ? 0 : -1);
}
