#pragma once
// The dial-up profiles the wizard and the settings dialog offer: the dial-up layer's phone
// book, listed in one combo box the same way in both.
class QComboBox;

// Replaces the combo's entries with the phone book's profiles and selects the first; an
// empty phone book (none where pppd is not installed) leaves nothing selected.
void LoadDialupProfiles(QComboBox* Combo);
