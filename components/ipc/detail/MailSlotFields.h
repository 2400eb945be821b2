#pragma once
// What the slot's writer and its reader thread agree on: the layout of a message's fields and
// whose messages count.
#include <sys/types.h>

#include <string>

namespace mailslot {

// The names a message carries are escaped so that ";" only separates fields; the text comes
// last and is taken as it is, ";" included.
std::string EscapeField(const std::string& s);
std::string UnescapeField(const std::string& s);
// Root and this program's own user.
bool TrustedUid(uid_t uid);

}  // namespace mailslot
