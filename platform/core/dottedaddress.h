#pragma once
// An IPv4 address as dotted text ("192.0.2.1"), as the logs, the result records and the
// windows show one, and dotted text back as an address. Every family that turns an address
// into text, or reads a dotted address that may also be a host name, does it by these rules.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>
#include <string>

namespace platform {

// The address, in network byte order, as dotted text. A buffer of INET_ADDRSTRLEN holds every
// IPv4 address, so there is no failure to report.
inline std::string DottedAddress(const in_addr& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Dotted text as an address, in network byte order, by the C library's inet_aton rule, so the
// short forms ("127.1", "10.1.2") and octal or hexadecimal parts are taken as every socket
// has taken them. Nothing for a host name, the empty text or anything else, a blank or a zero
// byte anywhere in it too: inet_aton itself stops at a blank and takes what follows for
// nothing ("127.0.0.1 junk"), while a blank in front refuses the text; the whole text is the
// address or none is.
inline std::optional<in_addr> ParseDottedAddress(const std::string& text) {
  in_addr a{};
  for (char c : text)
    if (c == '\0' || c == ' ' || (c >= '\t' && c <= '\r')) return std::nullopt;
  if (text.empty() || inet_aton(text.c_str(), &a) == 0) return std::nullopt;
  return a;
}

}  // namespace platform
