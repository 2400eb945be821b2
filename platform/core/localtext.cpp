/*
 * Builds LocalText values: Plain keeps a text with no key, while Of fills an English template from
 * its arguments' own English and keeps the key and the arguments, so a window can translate the
 * text again.
 */
#include "platform/core/localtext.h"

#include <utility>

namespace platform {

LocalText LocalText::Plain(std::string text) {
  LocalText t;
  t.text = std::move(text);
  return t;
}

LocalText LocalText::Of(std::string id, std::string_view english, std::vector<LocalText> args) {
  std::vector<std::string> filled;
  filled.reserve(args.size());
  for (const LocalText& a : args) filled.push_back(a.text);
  LocalText t;
  t.id = std::move(id);
  t.text = fillTemplate(english, filled);
  t.args = std::move(args);
  return t;
}

std::vector<std::string> englishTexts(const std::vector<LocalText>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const LocalText& t : texts) out.push_back(t.text);
  return out;
}

std::string fillTemplate(std::string_view templ, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < templ.size(); ++i) {
    // A lone '%' at the end, or '%' before any other letter, is copied as it is. So is a "%s" once
    // the arguments run out: "%s-%s" with the one argument "a" gives "a-%s".
    if (templ[i] == '%' && i + 1 < templ.size()) {
      if (templ[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (templ[i + 1] == 's' && next < args.size()) {
        out += args[next++];
        ++i;
        continue;
      }
    }
    out += templ[i];
  }
  return out;
}

}  // namespace platform
