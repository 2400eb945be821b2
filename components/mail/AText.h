#pragma once
// The one text routine every unit of the mail family needs, from the address lists and the
// mail date up to the SMTP core: taking the blanks and control characters off a text's ends.
#include <string>

// Removes every character at or below the blank from both ends.
std::string TrimText(const std::string& text);
