/*
 * A line splits at its first "=": in "a=b=1" the host is "a", and "b=1" is no number, so Protocol
 * stays 0.
 */
#include "settings/ServerListLine.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/core/texttrim.h"

TKelvaneServerLine ReadServerLine(const std::string& Line) {
  TKelvaneServerLine r;
  const size_t eq = Line.find('=');
  if (eq == std::string::npos) {
    r.Host = Line;
    return r;
  }
  r.HasProtocol = true;
  r.Host = Line.substr(0, eq);
  const std::string number = platform::TrimBlanks(std::string_view(Line).substr(eq + 1));
  if (number.empty()) return r;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(number.c_str(), &end, 10);
  if (end != number.c_str() + number.size()) return r;
  // strtol clamps an overflow and sets ERANGE, and a long wider than int can exceed INT_MAX
  // without clamping; both cases read as -1.
  r.Protocol =
      (errno == ERANGE || value < INT_MIN || value > INT_MAX) ? -1 : static_cast<int>(value);
  return r;
}

std::string ServerLine(const std::string& Host, int Protocol) {
  return Host + "=" + std::to_string(Protocol);
}
