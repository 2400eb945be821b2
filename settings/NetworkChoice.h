#pragma once
// How the connection, the proxy and the time source a user chooses go into the settings. The
// wizard and the settings dialog both offer the choice and both store it here, so a choice made
// in one reads back the same in the other.
//
// Choosing the LAN, no proxy, or anycast or multicast, takes nothing stored away: the dial-up
// profile, login and password, the proxy's address, port, login and password and the server
// list stay for a later return to dial-up, the proxy or unicast. The service reads them only
// while that choice is made, so what stays does nothing meanwhile.
//
// The connection and the proxy are unicast's: the service dials and goes through the proxy
// only to ask servers by name. With anycast or multicast chosen, neither window can offer them,
// and the dial-up and proxy choices stay as stored (their flags too), so that a return to
// unicast, in the same window or a later one, finds them as they were.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/AKelvaneSettings.h"

// A dial-up connection as chosen: the phone book's profile, what to log on with, and whether
// to dial when not connected and hang up when finished.
struct TKelvaneDialupChoice {
  std::string Profile;
  std::string Login;
  std::string Password;
  bool Connect = false;
  bool Hangup = false;
};

// A SOCKS5 proxy as chosen: where it listens and what to log on with.
struct TKelvaneProxyChoice {
  std::string Address;
  int32_t Port = 0;
  std::string Login;
  std::string Password;
};

enum class TKelvaneTimeSource { Unicast, Anycast, Multicast };

// Whether a window can offer dial-up: the phone book holds a profile, and unicast is chosen.
bool DialupPossible(int Profiles, TKelvaneTimeSource Source);
// Whether a window can offer the proxy: unicast is chosen.
bool ProxyPossible(TKelvaneTimeSource Source);

// The flags the two choices below decide: a window that empties the flag set before it stores
// its pages keeps these, and the choices change them.
TAKelvaneFlags NetworkChoiceFlags();

// Under unicast: dial-up (a profile chosen) sets fDialup and stores the profile, login,
// password, fDialupConnect and fDialupHangup; the LAN (nullopt, also dial-up without a profile)
// clears fDialup and keeps the rest as stored. Under anycast or multicast nothing changes.
void StoreConnectionChoice(TAKelvaneSettings& Settings, TKelvaneTimeSource Source,
                           const std::optional<TKelvaneDialupChoice>& Dialup);

// Under unicast: a proxy sets fProxyMode and stores its address, port, login and password; no
// proxy (nullopt) clears fProxyMode and keeps the stored address, port, login and password.
// Under anycast or multicast nothing changes.
void StoreProxyChoice(TAKelvaneSettings& Settings, TKelvaneTimeSource Source,
                      const std::optional<TKelvaneProxyChoice>& Proxy);

// The source the stored flags choose, as the service follows them: both anycast and multicast
// stored read as multicast (the service listens, and asks nobody). What both windows show.
TKelvaneTimeSource StoredTimeSource(const TAKelvaneFlags& Stored);

// Whether the stored flags hold both anycast and multicast, which the service reads as
// multicast alone: what a window says when it opens.
bool TimeSourceFlagsBoth(const TAKelvaneFlags& Stored);

// fClientAnycast and fClientMulticast as the source says; the server list is left as it is. A
// source that is the one the stored flags read as (StoredTimeSource) keeps both flags as Stored
// holds them, so a window closed with the source untouched stores what was stored.
void StoreTimeSourceChoice(TAKelvaneSettings& Settings, TKelvaneTimeSource Source,
                           const TAKelvaneFlags& Stored);

// Whether the source has what it needs to ask: unicast a server list that names a server (a
// line with "="), anycast and multicast nothing. Neither window stores a source without it.
bool TimeSourceComplete(TKelvaneTimeSource Source, const std::vector<std::string>& HostList);
