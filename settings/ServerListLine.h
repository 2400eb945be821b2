#pragma once
// A line of the server list (TAKelvaneSettings::HostList): the host name, "=" and the
// protocol index in decimal. The service asks the servers by these lines, and the wizard and
// the settings dialog show and write them; all of them read a line by this one rule, so a
// line stored by hand or by an older version means the same server and protocol to each.
#include <string>

struct TKelvaneServerLine {
  // Whether the line holds "=" at all; a line without one names no server.
  bool HasProtocol = false;
  std::string Host;  // the text before the first "="
  // The number after it, blanks around it allowed; text that is no number reads as 0 (SNTP),
  // a number too large for an int as -1. Only ValidProtocolIndex(Protocol) is asked.
  int Protocol = 0;
};

TKelvaneServerLine ReadServerLine(const std::string& Line);
std::string ServerLine(const std::string& Host, int Protocol);
