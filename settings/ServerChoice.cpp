#include "settings/ServerChoice.h"

void StoreServerModeChoice(TAKelvaneSettings& Settings, bool Serve) {
  Settings.Flags.set(fServerMode, Serve);
}

bool BroadcastChosen(const TAKelvaneSettings& Settings) {
  return Settings.Flags.test(fServerSntp) && Settings.Flags.test(fServerMulticast);
}

bool BroadcastsTime(const TAKelvaneSettings& Settings) {
  return Settings.Flags.test(fServerMode) && BroadcastChosen(Settings);
}
