#pragma once
// Facts about the machine's network that the programs ask for. Whether the machine is
// online is the question InternetGetConnectedState answers: here, whether an IPv4 default
// route is up. A routing table that cannot be read reads as offline; nothing here throws.
namespace platform {

// True when the routing table holds an IPv4 default route that is up.
bool isOnline();

}  // namespace platform
