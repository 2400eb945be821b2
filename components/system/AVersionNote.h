#pragma once
// The version information that a program file's version note carries: the language, the code
// page and the named texts.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct TAVersionNote {
  uint16_t LanguageId = 0;
  uint16_t CodePage = 0;
  // The version texts in the note's order, "Translation" left out.
  std::vector<std::pair<std::string, std::string>> Strings;

  // The first text of that name; empty when the note has none.
  std::string Value(const std::string& name) const;
};
