#pragma once
// The dial-up profiles the wizard and the settings dialog offer: the dial-up layer's phone
// book, listed in one combo box the same way in both, and the connection choice that offers
// them, which reads the same in both.
#include <initializer_list>

#include "settings/NetworkChoice.h"

class QAbstractButton;
class QComboBox;
class QString;
class QWidget;

// Replaces the combo's entries with the phone book's profiles and selects the first; an
// empty phone book (none where pppd is not installed) leaves nothing selected. Answers the
// errno of a phone book that is there but cannot be read (it then lists nothing), else 0.
int LoadDialupProfiles(QComboBox* Combo);

// Selects the stored profile. One the list lacks stays chosen, added to the list, while the
// stored connection is dial-up: choosing another in its place would dial somewhere the user
// never chose. Answers the name so kept (to be said to the user), else an empty text. The
// wizard finds a stored name without regard to case, as it always has; the dialog exactly.
QString ChooseStoredProfile(QComboBox* Combo, const QString& Stored, bool Dialup,
                            bool AnyCase = false);

// The connection choice as both windows offer it, by the rules of settings/NetworkChoice.h.
// The connection is unicast's: under anycast or multicast neither the LAN nor dial-up is
// offered, and both keep what they show for a return to unicast. Dial-up needs a profile;
// without one in Profiles a dial-up choice falls back to the LAN, so that one connection is
// chosen. The dial-up fields are offered while dial-up is. Answers whether dial-up is chosen.
bool OfferConnection(QAbstractButton* Lan, QAbstractButton* Dialup, const QComboBox* Profiles,
                     TKelvaneTimeSource Source, std::initializer_list<QWidget*> DialupFields);
