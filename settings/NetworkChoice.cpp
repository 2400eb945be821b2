#include "settings/NetworkChoice.h"

void StoreConnectionChoice(TAKelvaneSettings& Settings,
                           const std::optional<TKelvaneDialupChoice>& Dialup) {
  Settings.Flags.set(fDialup, Dialup.has_value());
  if (!Dialup) return;
  Settings.DialupProfile = Dialup->Profile;
  Settings.DialupLogin = Dialup->Login;
  Settings.DialupPassword = Dialup->Password;
}

void StoreTimeSourceChoice(TAKelvaneSettings& Settings, TKelvaneTimeSource Source) {
  Settings.Flags.set(fClientAnycast, Source == TKelvaneTimeSource::Anycast);
  Settings.Flags.set(fClientMulticast, Source == TKelvaneTimeSource::Multicast);
}
