/*
 * Turns the dial-up, proxy and time-source choices into settings flags and fields, and reads the
 * time source back from stored flags. The store functions change only the flags named in
 * NetworkChoiceFlags, plus the dial-up and proxy fields.
 */
#include "settings/NetworkChoice.h"

#include "settings/ServerListLine.h"

bool DialupPossible(int Profiles, TKelvaneTimeSource Source) {
  return Profiles > 0 && Source == TKelvaneTimeSource::Unicast;
}

bool ProxyPossible(TKelvaneTimeSource Source) {
  return Source == TKelvaneTimeSource::Unicast;
}

TAKelvaneFlags NetworkChoiceFlags() {
  TAKelvaneFlags flags;
  // These four flags are the ones StoreConnectionChoice and StoreProxyChoice set or clear.
  for (TAKelvaneFlag f : {fDialup, fDialupConnect, fDialupHangup, fProxyMode}) flags.set(f);
  return flags;
}

void StoreConnectionChoice(TAKelvaneSettings& Settings, TKelvaneTimeSource Source,
                           const std::optional<TKelvaneDialupChoice>& Dialup) {
  if (Source != TKelvaneTimeSource::Unicast) return;
  // fDialup is set before the nullopt return, so choosing the LAN clears the flag while the stored
  // profile, login and password stay.
  Settings.Flags.set(fDialup, Dialup.has_value());
  if (!Dialup) return;
  Settings.DialupProfile = Dialup->Profile;
  Settings.DialupLogin = Dialup->Login;
  Settings.DialupPassword = Dialup->Password;
  Settings.Flags.set(fDialupConnect, Dialup->Connect);
  Settings.Flags.set(fDialupHangup, Dialup->Hangup);
}

void StoreProxyChoice(TAKelvaneSettings& Settings, TKelvaneTimeSource Source,
                      const std::optional<TKelvaneProxyChoice>& Proxy) {
  if (!ProxyPossible(Source)) return;
  // As with dial-up, no proxy clears fProxyMode and leaves the address, port, login and password
  // as they were.
  Settings.Flags.set(fProxyMode, Proxy.has_value());
  if (!Proxy) return;
  Settings.ProxyAddr = Proxy->Address;
  Settings.ProxyPort = Proxy->Port;
  Settings.ProxyLogin = Proxy->Login;
  Settings.ProxyPassword = Proxy->Password;
}

TKelvaneTimeSource StoredTimeSource(const TAKelvaneFlags& Stored) {
  // Multicast is tested first, so flags holding both anycast and multicast read as Multicast.
  return Stored.test(fClientMulticast) ? TKelvaneTimeSource::Multicast
         : Stored.test(fClientAnycast) ? TKelvaneTimeSource::Anycast
                                       : TKelvaneTimeSource::Unicast;
}

bool TimeSourceFlagsBoth(const TAKelvaneFlags& Stored) {
  return Stored.test(fClientAnycast) && Stored.test(fClientMulticast);
}

void StoreTimeSourceChoice(TAKelvaneSettings& Settings, TKelvaneTimeSource Source,
                           const TAKelvaneFlags& Stored) {
  // If Stored holds both flags and the source is still Multicast, both flags are kept. Choosing
  // Anycast instead sets fClientAnycast and clears fClientMulticast.
  if (Source == StoredTimeSource(Stored)) {
    Settings.Flags.set(fClientAnycast, Stored.test(fClientAnycast));
    Settings.Flags.set(fClientMulticast, Stored.test(fClientMulticast));
    return;
  }
  Settings.Flags.set(fClientAnycast, Source == TKelvaneTimeSource::Anycast);
  Settings.Flags.set(fClientMulticast, Source == TKelvaneTimeSource::Multicast);
}

bool TimeSourceComplete(TKelvaneTimeSource Source, const std::vector<std::string>& HostList) {
  if (Source != TKelvaneTimeSource::Unicast) return true;
  // Under unicast an empty list, or one with no line carrying a protocol, is incomplete.
  for (const std::string& line : HostList)
    if (ReadServerLine(line).HasProtocol) return true;
  return false;
}
