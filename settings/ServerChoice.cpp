#include "settings/ServerChoice.h"

void StoreServerModeChoice(TAKelvaneSettings& Settings, bool Serve) {
  Settings.Flags.set(fServerMode, Serve);
}

bool BroadcastsTime(const TAKelvaneSettings& Settings) {
  return Settings.Flags.test(fServerMode) && Settings.Flags.test(fServerMulticast);
}
