#pragma once
// The dial-up profiles the wizard and the settings dialog offer: the dial-up layer's phone
// book, listed in one combo box the same way in both.
class QComboBox;
class QString;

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
