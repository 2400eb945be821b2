/*
 * Converts message data to SMTP form piece by piece; the line state carries across calls, so a CR
 * LF split between two pieces still gives one line end.
 */
#include "components/mailtransport/detail/DotStuffer.h"

namespace smtp {

std::string DotStuffer::Stuff(const char* Data, size_t Size) {
  std::string out;
  out.reserve(Size + Size / 16 + 4);
  for (size_t i = 0; i < Size; ++i) {
    const char c = Data[i];
    // A held CR becomes CR LF, and an LF right after it is swallowed as part of that same line
    // end.
    if (pendingCr_) {
      pendingCr_ = false;
      out += "\r\n";
      lineStart_ = true;
      if (c == '\n') continue;
    }
    if (c == '\r') {
      pendingCr_ = true;
    } else if (c == '\n') {
      out += "\r\n";
      lineStart_ = true;
    } else {
      if (lineStart_ && c == '.') out += '.';
      out += c;
      lineStart_ = false;
    }
  }
  return out;
}

std::string DotStuffer::End() {
  std::string end;
  if (pendingCr_) {
    end = "\r\n";
    pendingCr_ = false;
    lineStart_ = true;
  }
  end += lineStart_ ? ".\r\n" : "\r\n.\r\n";
  return end;
}

}  // namespace smtp
