#include "settings/NetworkChoice.h"

void StoreConnectionChoice(TAKelvaneSettings& Settings,
                           const std::optional<TKelvaneDialupChoice>& Dialup) {
  Settings.Flags.set(fDialup, Dialup.has_value());
  if (!Dialup) return;
  Settings.DialupProfile = Dialup->Profile;
  Settings.DialupLogin = Dialup->Login;
  Settings.DialupPassword = Dialup->Password;
}

void StoreProxyChoice(TAKelvaneSettings& Settings,
                      const std::optional<TKelvaneProxyChoice>& Proxy) {
  Settings.Flags.set(fProxyMode, Proxy.has_value());
  if (!Proxy) return;
  Settings.ProxyAddr = Proxy->Address;
  Settings.ProxyPort = Proxy->Port;
  Settings.ProxyLogin = Proxy->Login;
  Settings.ProxyPassword = Proxy->Password;
}

void StoreTimeSourceChoice(TAKelvaneSettings& Settings, TKelvaneTimeSource Source) {
  Settings.Flags.set(fClientAnycast, Source == TKelvaneTimeSource::Anycast);
  Settings.Flags.set(fClientMulticast, Source == TKelvaneTimeSource::Multicast);
}
