/*
 * Keeps the recipients in order and splits an address-list field value into them. AddAddressList
 * unfolds and trims the value, then walks it once, tracking quoted strings, comment depth, angle
 * brackets and encoded words. At each separating comma it hands the piece to add, which parses it
 * into a new recipient and names it.
 */
#include "components/mail/ARfc822Recipients.h"

#include "components/mail/ARfc822Content.h"

TARfc822RecipAddress* TARfc822Recipients::Items(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

TARfc822RecipAddress* TARfc822Recipients::Add() {
  items_.push_back(std::make_unique<TARfc822RecipAddress>());
  return items_.back().get();
}

void TARfc822Recipients::Delete(int index) {
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}

void TARfc822Recipients::AddAddressList(const std::string& Text, TARfc822AddressType Type) {
  if (Text.empty()) return;
  // Trailing commas and semicolons are removed, so "a@x, b@y," ends at b@y.
  const std::string text = platform::TrimRightChars(platform::TrimBlanks(UnfoldValue(Text)), ",;");

  // One walk of the text: a quoted string and a comment (nested, with quoted pairs) run to
  // their close, an encoded word is passed whole, and a comma separates only outside them
  // and outside angle brackets.
  const auto add = [&](size_t from, size_t to) {
    const std::string item = RemoveChars(text.substr(from, to - from), "\r\n");
    // A piece that is empty, such as the one between ",,", adds no recipient.
    if (item.empty()) return;
    TARfc822RecipAddress* r = Add();
    r->SetType(Type);
    r->Address().ParseAddress(item, true, true, false, true);
    r->UpdateDisplayName();
  };
  size_t start = 0, depth = 0;
  bool quoted = false, angle = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted || depth > 0) {
      if (c == '\\') {
        // The character after a backslash is skipped, so an escaped quote or parenthesis does not
        // change state.
        ++i;
      } else if (quoted) {
        // Inside a comment a quote is not tracked; only parentheses change the depth there.
        quoted = c != '"';
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      }
      continue;
    }
    // An encoded word moves i to its last character, so a comma or quote inside it cannot split or
    // open anything. An end of 0 means no word starts here.
    if (const size_t end = c == '=' ? EncodedWordEnd(text, i) : 0; end != 0) {
      i = end - 1;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      depth = 1;
    } else if (c == '<') {
      // Angle brackets do not nest; the first ">" closes them.
      angle = true;
    } else if (c == '>') {
      angle = false;
    } else if (c == ',' && !angle) {
      add(start, i);
      start = i + 1;
    }
  }
  // The text after the last separating comma, or all of it when there is none.
  add(start, text.size());
}
