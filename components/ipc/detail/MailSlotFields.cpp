/*
 * Escapes the '%' and ';' of a message's name fields and reverses that, and tells whether a
 * sender's user id counts: root (0) or this process's effective user id.
 */
#include "components/ipc/detail/MailSlotFields.h"

#include <unistd.h>

namespace mailslot {

std::string EscapeField(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%')
      out += "%25";
    else if (c == ';')
      out += "%3B";
    else
      out += c;
  }
  return out;
}

std::string UnescapeField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only the exact upper-case forms decode, so "a%3Bb" gives "a;b" while "%3b" stays as it is.
    if (s.compare(i, 3, "%25") == 0) {
      out += '%';
      i += 2;
    } else if (s.compare(i, 3, "%3B") == 0) {
      out += ';';
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool TrustedUid(uid_t uid) {
  return uid == 0 || uid == geteuid();
}

}  // namespace mailslot
