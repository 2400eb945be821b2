#pragma once
// The panel's own texts: the lines its string table starts with. Every window of the panel
// reads its messages from the main window's table; a language file replaces these lines.
#include <cstddef>

struct TPanelText {
  const char* key;
  const char* text;
};

extern const TPanelText kPanelStringTable[];
extern const std::size_t kPanelStringTableCount;
