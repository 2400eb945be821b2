/*
 * Small helpers for the mail protocols: character checks for values in command lines, line
 * splitting, the rule for sending credentials, and Base64 and line-end handling.
 */
#include "components/mailtransport/detail/MailProtocol.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "components/mail/ABase64.h"
#include "components/socket/ASocket.h"

namespace mail {

bool IsAscii(const std::string& Text) {
  for (const char c : Text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool FitsInCommand(const std::string& Text) {
  for (unsigned char c : Text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

void ForEachLine(std::string_view Text, const std::function<void(std::string_view Line)>& Visit) {
  // A last LF adds no empty line: the text a, CR, LF, b, LF visits "a" and "b", and empty text
  // visits nothing.
  for (size_t i = 0; i < Text.size();) {
    size_t lf = Text.find('\n', i);
    if (lf == std::string_view::npos) lf = Text.size();
    std::string_view line = Text.substr(i, lf - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Visit(line);
    i = lf + 1;
  }
}

bool MaySendCredentials(bool Secure, uint32_t PeerAddress) {
  return Secure || (PeerAddress >> 24) == 127;
}

std::string Base64Line(const std::string& Data) {
  std::string line;
  for (char c : EncodeBase64(Data, static_cast<int>(Data.size())))
    if (c != '\r' && c != '\n') line += c;
  return line;
}

std::string WithoutLineEnd(const std::string& Text) {
  size_t end = Text.size();
  // A lone CR at the end is removed as well, because the CR check runs even when no LF was found.
  if (end > 0 && Text[end - 1] == '\n') --end;
  if (end > 0 && Text[end - 1] == '\r') --end;
  return Text.substr(0, end);
}

}  // namespace mail
