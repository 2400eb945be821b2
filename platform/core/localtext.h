#pragma once
// A text a window may say in the user's language while a log keeps it in English: the key of
// the line in a string table that translates it, the texts that fill its "%s" in order, and
// the whole text in English. A fault found where no window is (a load of the settings) is
// made once as a LocalText; the log writes its English, a window looks its key up.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct LocalText {
  // The string table's key; empty for a text that is said as it is (a name, a path, the
  // system's words).
  std::string id;
  std::vector<LocalText> args;
  std::string text;  // in English, the arguments filled in

  // A text said as it is, in every language.
  static LocalText Plain(std::string text);
  bool operator==(const LocalText&) const = default;
  // The text of id, whose English form is english with each "%s" filled by the next
  // argument's English.
  static LocalText Of(std::string id, std::string_view english, std::vector<LocalText> args);
};

// The English of each text, in order: what a log writes of them.
std::vector<std::string> englishTexts(const std::vector<LocalText>& texts);

// A template with each "%s" filled by the next argument; "%%" gives "%"; a "%s" beyond the
// arguments stays as it is.
std::string fillTemplate(std::string_view templ, const std::vector<std::string>& args);

}  // namespace platform
