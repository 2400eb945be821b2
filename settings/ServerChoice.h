#pragma once
// How the server mode a user chooses goes into the settings, and when the service broadcasts.
// The wizard and the settings dialog both offer the choice and both store it here, so a
// choice made in one reads back the same in the other.
//
// Declining server mode takes nothing stored away: which servers run and whether they
// broadcast stay for a later return to server mode. The service serves and broadcasts only
// while server mode is on, so what stays does nothing meanwhile.
#include "settings/AKelvaneSettings.h"

// fServerMode as chosen; the servers and the broadcast chosen with it are left as they are.
void StoreServerModeChoice(TAKelvaneSettings& Settings, bool Serve);

// Whether broadcasts are chosen, server mode on or off: the broadcasts are SNTP packets and go
// with the SNTP server, so both flags are asked. What the wizard and the dialog show.
bool BroadcastChosen(const TAKelvaneSettings& Settings);

// Whether the service sends its broadcasts: server mode on and the broadcast chosen.
bool BroadcastsTime(const TAKelvaneSettings& Settings);
