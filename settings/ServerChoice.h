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

// The wizard's offer: server mode or none, and the broadcast as its box shows it (the box shows
// BroadcastChosen). A "yes" to server mode that serves no protocol yet chooses the SNTP and
// Time servers; one that serves keeps its servers as stored. The broadcast changes only where
// the box differs from what it showed, so a finish with nothing touched stores what was stored;
// a broadcast chosen brings the SNTP server it goes with.
void StoreServerOffer(TAKelvaneSettings& Settings, bool Serve, bool Broadcast);

// Whether broadcasts are chosen, server mode on or off: the broadcasts are SNTP packets and go
// with the SNTP server, so both flags are asked. What the wizard and the dialog show.
bool BroadcastChosen(const TAKelvaneSettings& Settings);

// The broadcast flag as the dialog stores it, its boxes showing the SNTP server and
// BroadcastChosen of Stored; Broadcast is both ticked. With both left as they showed,
// fServerMulticast stays as Stored holds it (also one stored without the SNTP server, which the
// service sends no broadcast by); either changed sets it as Broadcast says.
void StoreBroadcastChoice(TAKelvaneFlags& Flags, bool Sntp, bool Broadcast,
                          const TAKelvaneSettings& Stored);

// Whether broadcasts are stored without the SNTP server they go with: the service sends none.
// What a window says when it opens.
bool BroadcastWithoutSntp(const TAKelvaneSettings& Settings);

// Whether the service sends its broadcasts: server mode on and the broadcast chosen.
bool BroadcastsTime(const TAKelvaneSettings& Settings);
