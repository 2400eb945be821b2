#pragma once
// The dial-up profiles the wizard and the settings dialog offer: the dial-up layer's phone
// book, listed in one combo box the same way in both.
class QComboBox;

// Replaces the combo's entries with the phone book's profiles and selects the first; an
// empty phone book (none where pppd is not installed) leaves nothing selected. Answers the
// errno of a phone book that is there but cannot be read (it then lists nothing), else 0.
int LoadDialupProfiles(QComboBox* Combo);
