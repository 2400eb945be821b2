/*
 * Every function reads or sets bits of a TAKelvaneFlags set; broadcast decisions all go through
 * BroadcastChosen, so the wizard and the dialog compare their boxes with one reading of what was
 * stored.
 */
#include "settings/ServerChoice.h"

void StoreServerModeChoice(TAKelvaneSettings& Settings, bool Serve) {
  Settings.Flags.set(fServerMode, Serve);
}

bool BroadcastChosen(const TAKelvaneSettings& Settings) {
  return Settings.Flags.test(fServerSntp) && Settings.Flags.test(fServerMulticast);
}

void StoreBroadcastChoice(TAKelvaneFlags& Flags, bool Sntp, bool Broadcast,
                          const TAKelvaneSettings& Stored) {
  const bool asShown =
      Sntp == Stored.Flags.test(fServerSntp) && Broadcast == BroadcastChosen(Stored);
  Flags.set(fServerMulticast, asShown ? Stored.Flags.test(fServerMulticast) : Broadcast);
}

bool BroadcastWithoutSntp(const TAKelvaneSettings& Settings) {
  return Settings.Flags.test(fServerMulticast) && !Settings.Flags.test(fServerSntp);
}

bool BroadcastsTime(const TAKelvaneSettings& Settings) {
  return Settings.Flags.test(fServerMode) && BroadcastChosen(Settings);
}

void StoreServerOffer(TAKelvaneSettings& Settings, bool Serve, bool Broadcast) {
  TAKelvaneFlags& f = Settings.Flags;
  // Measured before the mode is stored: with the mode off it is false, so a yes adds SNTP and both
  // Time servers to the stored ones and clears none.
  const bool serving = f.test(fServerMode) &&
                       (f.test(fServerSntp) || f.test(fServerTimeTcp) || f.test(fServerTimeUdp) ||
                        f.test(fServerDaytimeTcp) || f.test(fServerDaytimeUdp));
  StoreServerModeChoice(Settings, Serve);
  if (!Serve) return;
  if (!serving)
    for (TAKelvaneFlag flag : {fServerSntp, fServerTimeTcp, fServerTimeUdp}) f.set(flag);
  // Compared after those servers may have been set: a stored multicast bit without SNTP, offered
  // unticked, now reads as chosen and is cleared.
  if (Broadcast == BroadcastChosen(Settings)) return;
  f.set(fServerMulticast, Broadcast);
  if (Broadcast) f.set(fServerSntp);
}
