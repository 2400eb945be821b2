#pragma once
// Text helpers the messenger units share among themselves.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/textfold.h"
#include "platform/flatindex/flatindex.h"

namespace imtext {

std::string Upper(std::string s);
std::string Lower(std::string s);
// A decimal number, or fallback when the text is none.
int Number(const std::string& s, int fallback);
// "CMD params": the command in capitals and the parameters trimmed; without a blank the
// command is empty and the parameters are the line.
void SplitLine(const std::string& line, std::string& command, std::string& parameters);
// Header and body at the first empty line; without one, no header.
void SplitPayload(const std::string& payload, std::string& header, std::string& body);
// "host:port", port 1863 when none is given.
void HostPort(const std::string& text, std::string& host, int& port);
// The server's error texts by code.
std::string ErrorText(int code);

// Names fold as Lower folds them, byte by byte; the indexes hash and compare them so,
// without a folded copy of either.
inline uint32_t FoldedHash(std::string_view s) {
  platform::TextHash h;
  for (char c : s) h.add(platform::FoldByte(c));
  return h.value();
}

}  // namespace imtext
