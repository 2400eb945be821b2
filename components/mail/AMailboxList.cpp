#include "components/mail/AMailboxList.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Calls Visit(position, character) for every character outside quoted strings and comments;
// false when a quote or a comment does not close.
template <class F>
bool ForEachOutside(const std::string& text, F Visit) {
  int comment = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted || comment) {
      if (c == '\\')
        ++i;
      else if (quoted)
        quoted = c != '"';
      else
        comment += c == '(' ? 1 : c == ')' ? -1 : 0;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      comment = 1;
    } else {
      Visit(i, c);
    }
  }
  return !quoted && comment == 0;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The item without comments, quoted strings unquoted when Unquote is set; false when a
// quote or a comment does not close.
bool Plain(const std::string& item, bool unquote, std::string& out) {
  int comment = 0;
  bool quoted = false;
  for (size_t i = 0; i < item.size(); ++i) {
    const char c = item[i];
    if (quoted) {
      if (c == '\\' && i + 1 < item.size()) {
        out += item[++i];
      } else if (c == '"') {
        quoted = false;
        if (!unquote) out += c;
      } else {
        out += c;
      }
    } else if (comment > 0) {
      if (c == '\\' && i + 1 < item.size())
        ++i;
      else if (c == '(')
        ++comment;
      else if (c == ')')
        --comment;
    } else if (c == '(') {
      comment = 1;
    } else if (c == '"') {
      quoted = true;
      if (!unquote) out += c;
    } else {
      out += c;
    }
  }
  return !quoted && comment == 0;
}

bool ValidAddress(const std::string& a) {
  if (a.size() < 3 || a.size() > 254) return false;
  const size_t at = a.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == a.size() || at > 64) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(a[i]);
    if (c <= ' ' || c == 0x7F || c == '<' || c == '>' || c == ',' || c == '"' || c == '(' ||
        c == ')' || c == ';' || c == '\\')
      return false;
    if (c == '@' && i != at) return false;
  }
  const std::string domain = a.substr(at + 1);
  return domain.front() != '.' && domain.back() != '.' && domain.find("..") == std::string::npos;
}

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

bool ParseItem(const std::string& raw, TAMailbox& box, std::string* error) {
  const std::string item = Trim(raw);
  const std::string shown = "'" + item + "' is not a mail address";
  // The angle brackets outside quotes and comments, if any.
  size_t open = std::string::npos, close = std::string::npos;
  bool wellFormed = true;
  const bool closed = ForEachOutside(item, [&](size_t i, char c) {
    if (c == '<') {
      wellFormed &= open == std::string::npos;
      open = i;
    } else if (c == '>') {
      wellFormed &= open != std::string::npos && close == std::string::npos;
      close = i;
    }
  });
  if (!closed || !wellFormed) return Fail(error, shown);
  std::string address, name;
  if (open != std::string::npos) {
    if (close == std::string::npos) return Fail(error, shown);
    std::string after;
    if (!Plain(item.substr(close + 1), false, after) || !Trim(after).empty())
      return Fail(error, shown);
    address = Trim(item.substr(open + 1, close - open - 1));
    if (!Plain(item.substr(0, open), true, name)) return Fail(error, shown);
    name = Trim(name);
  } else {
    if (!Plain(item, false, address)) return Fail(error, shown);
    address = Trim(address);
  }
  if (!ValidAddress(address)) return Fail(error, shown);
  box.DisplayName = name;
  box.Address = address;
  return true;
}

}  // namespace

bool ParseMailboxList(const std::string& Text, std::vector<TAMailbox>& List, std::string* Error) {
  List.clear();
  if (Text.size() > MaxMailboxListSize) return Fail(Error, "The address list is too long");
  for (const char c : Text)
    if ((static_cast<unsigned char>(c) < ' ' && c != '\t') || c == 0x7F)
      return Fail(Error, "An address holds a control character");
  // Commas outside quotes, comments and angle brackets separate the mailboxes.
  std::vector<std::string> items;
  size_t start = 0;
  bool angle = false;
  ForEachOutside(Text, [&](size_t i, char c) {
    if (c == '<') {
      angle = true;
    } else if (c == '>') {
      angle = false;
    } else if (c == ',' && !angle) {
      items.push_back(Text.substr(start, i - start));
      start = i + 1;
    }
  });
  items.push_back(Text.substr(start));
  for (const std::string& item : items) {
    if (Trim(item).empty()) continue;
    TAMailbox box;
    if (!ParseItem(item, box, Error)) {
      List.clear();
      return false;
    }
    List.push_back(std::move(box));
  }
  if (List.empty()) return Fail(Error, "No mail address is given");
  return true;
}

bool IsAsciiAddress(const std::string& Address) {
  for (const char c : Address)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}
