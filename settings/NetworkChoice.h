#pragma once
// How the connection, the proxy and the time source a user chooses go into the settings. The
// wizard and the settings dialog both offer the choice and both store it here, so a choice made
// in one reads back the same in the other.
//
// Choosing the LAN, no proxy, or anycast or multicast, takes nothing stored away: the dial-up
// profile, login and password, the proxy's address, port, login and password and the server
// list stay for a later return to dial-up, the proxy or unicast. The service reads them only
// while that choice is made, so what stays does nothing meanwhile.
#include <cstdint>
#include <optional>
#include <string>

#include "settings/AKelvaneSettings.h"

// A dial-up connection as chosen: the phone book's profile and what to log on with.
struct TKelvaneDialupChoice {
  std::string Profile;
  std::string Login;
  std::string Password;
};

// A SOCKS5 proxy as chosen: where it listens and what to log on with.
struct TKelvaneProxyChoice {
  std::string Address;
  int32_t Port = 0;
  std::string Login;
  std::string Password;
};

enum class TKelvaneTimeSource { Unicast, Anycast, Multicast };

// Dial-up (a profile chosen): fDialup on and the profile, login and password stored. The LAN
// (nullopt, also dial-up without a profile): fDialup off, the stored profile, login and
// password unchanged.
void StoreConnectionChoice(TAKelvaneSettings& Settings,
                           const std::optional<TKelvaneDialupChoice>& Dialup);

// A proxy: fProxyMode on and its address, port, login and password stored. No proxy (nullopt):
// fProxyMode off, the stored address, port, login and password unchanged.
void StoreProxyChoice(TAKelvaneSettings& Settings, const std::optional<TKelvaneProxyChoice>& Proxy);

// fClientAnycast and fClientMulticast as the source says; the server list is left as it is.
void StoreTimeSourceChoice(TAKelvaneSettings& Settings, TKelvaneTimeSource Source);
