/*
 * Fills the dial-up profile combo from the dial-up backend, selects a stored profile in it and
 * enables the LAN and dial-up choice from it.
 */
#include "settings/gui/DialupProfiles.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QString>
#include <string>

#include "platform/dialup/dialup.h"

int LoadDialupProfiles(QComboBox* Combo) {
  Combo->clear();
  int unreadable = 0;
  for (const std::string& name : platform::dialup::openBackend()->profiles(unreadable))
    Combo->addItem(QString::fromStdString(name));
  Combo->setCurrentIndex(Combo->count() > 0 ? 0 : -1);
  return unreadable;
}

QString ChooseStoredProfile(QComboBox* Combo, const QString& Stored, bool Dialup, bool AnyCase) {
  // MatchFixedString compares without regard to case; MatchExactly keeps it.
  int i = Combo->findText(Stored, AnyCase ? Qt::MatchFixedString : Qt::MatchExactly);
  QString missing;
  // A stored name the list lacks is added only for a dial-up connection; otherwise the first entry
  // is chosen, or none when the list is empty.
  if (i < 0 && !Stored.isEmpty() && Dialup) {
    missing = Stored;
    Combo->addItem(Stored);
    i = Combo->count() - 1;
  }
  Combo->setCurrentIndex(i >= 0 ? i : (Combo->count() > 0 ? 0 : -1));
  return missing;
}

bool OfferConnection(QAbstractButton* Lan, QAbstractButton* Dialup, const QComboBox* Profiles,
                     TKelvaneTimeSource Source, std::initializer_list<QWidget*> DialupFields) {
  const bool possible = DialupPossible(Profiles->count(), Source);
  Dialup->setEnabled(possible);
  Lan->setEnabled(Source == TKelvaneTimeSource::Unicast);
  // The two are one exclusive choice: the LAN chosen leaves dial-up unchosen.
  if (Profiles->count() == 0 && Dialup->isChecked()) Lan->setChecked(true);
  // Both must hold, so a dial-up button that is checked but disabled still leaves its fields
  // disabled.
  const bool chosen = possible && Dialup->isChecked();
  for (QWidget* w : DialupFields) w->setEnabled(chosen);
  return chosen;
}
