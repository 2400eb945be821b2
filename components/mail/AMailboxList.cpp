#include "components/mail/AMailboxList.h"

#include <cctype>
#include <string_view>

#include "platform/core/texttrim.h"
#include "platform/flatindex/flatindex.h"

namespace {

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

// The item without comments, quoted strings unquoted when Unquote is set; false when a
// quote or a comment does not close.
bool Plain(const std::string& item, bool unquote, std::string& out) {
  int comment = 0;
  bool quoted = false;
  for (size_t i = 0; i < item.size(); ++i) {
    const char c = item[i];
    if (quoted) {
      if (c == '\\' && i + 1 < item.size()) {
        if (!unquote) out += c;  // a quoted local part keeps its quoted pairs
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

// Characters a dot-atom may hold (bytes beyond ASCII too, for SMTPUTF8), dots included.
bool AtomText(const std::string& l) {
  for (const char ch : l) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c == 0x7F || std::string_view("<>,\"();:\\@[]").find(ch) != std::string::npos)
      return false;
  }
  return true;
}

// The local part: a dot-atom (no dot at either end, never two in a row) or a quoted string
// (RFC 5321 section 4.1.2), which keeps its quotes for the envelope.
bool ValidLocalPart(const std::string& l) {
  if (l.empty() || l.size() > 64) return false;
  if (l.front() == '"') {
    if (l.size() < 2 || l.back() != '"') return false;
    for (size_t i = 1; i + 1 < l.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(l[i]);
      if (c < ' ' || c == 0x7F || c == '"') return false;
      if (c == '\\' && ++i + 1 >= l.size()) return false;  // it would quote the closing quote
    }
    return true;
  }
  if (l.front() == '.' || l.back() == '.' || l.find("..") != std::string::npos) return false;
  return AtomText(l);
}

bool ValidAddress(const std::string& a) {
  if (a.size() < 3 || a.size() > 254) return false;
  const size_t at = a.rfind('@');
  if (at == std::string::npos || at + 1 == a.size() || !ValidLocalPart(a.substr(0, at)))
    return false;
  const std::string domain = a.substr(at + 1);
  for (const char ch : domain) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c == 0x7F || std::string_view("<>,\"();@\\").find(ch) != std::string::npos)
      return false;
  }
  return domain.front() != '.' && domain.back() != '.' && domain.find("..") == std::string::npos;
}

// The local part of Address as a mailbox is known by: a quoted string that holds a dot-atom
// names the same mailbox as the dot-atom alone (RFC 5321 section 4.1.2), so it loses its
// quotes; anything else stays as given.
std::string MailboxLocalPart(const std::string& Address) {
  const size_t at = Address.rfind('@');
  const std::string local = Address.substr(0, at == std::string::npos ? Address.size() : at);
  if (local.size() < 2 || local.front() != '"' || local.back() != '"') return local;
  std::string said;
  for (size_t i = 1; i + 1 < local.size(); ++i) {
    if (local[i] == '\\') ++i;
    if (i + 1 < local.size()) said += local[i];
  }
  return !said.empty() && ValidLocalPart(said) ? said : local;
}

bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

bool ParseItem(const std::string& raw, TAMailbox& box, std::string* error) {
  const std::string item = platform::TrimBlanks(raw);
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
    if (!Plain(item.substr(close + 1), false, after) || !platform::TrimBlanks(after).empty())
      return Fail(error, shown);
    address = platform::TrimBlanks(item.substr(open + 1, close - open - 1));
    if (!Plain(item.substr(0, open), true, name)) return Fail(error, shown);
    name = platform::TrimBlanks(name);
  } else {
    if (!Plain(item, false, address)) return Fail(error, shown);
    address = platform::TrimBlanks(address);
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
    if (platform::TrimBlanks(item).empty()) continue;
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

bool IsMailAddress(const std::string& Address) {
  return ValidAddress(Address);
}

std::string LocalPartText(const std::string& LocalPart, bool Quoted) {
  // Dots in the wrong places are no reason to quote: such an address stays one the rule
  // refuses, rather than become another.
  if (!Quoted && AtomText(LocalPart)) return LocalPart;
  std::string quoted = "\"";
  for (const char c : LocalPart) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

std::vector<std::string> UniqueAddresses(const std::vector<std::string>& Addresses) {
  std::vector<std::string> unique;
  platform::FlatIndex index;
  index.reserve(Addresses.size());
  for (const std::string& a : Addresses) {
    // Hashed as SameMailAddress compares: the mailbox's local part, the domain in lower case.
    platform::TextHash h;
    for (const char c : MailboxLocalPart(a)) h.add(static_cast<unsigned char>(c));
    const size_t at = a.rfind('@');
    for (size_t i = at == std::string::npos ? a.size() : at; i < a.size(); ++i)
      h.add(static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(a[i]))));
    const auto [item, added] =
        index.insert(h.value(), static_cast<uint32_t>(unique.size()),
                     [&](uint32_t other) { return SameMailAddress(unique[other], a); });
    (void)item;
    if (added) unique.push_back(a);
  }
  return unique;
}

bool IsAsciiAddress(const std::string& Address) {
  for (const char c : Address)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool ParseOriginator(const std::string& Text, TAMailbox& Box, std::string* Error) {
  std::vector<TAMailbox> list;
  if (!ParseMailboxList(Text, list, Error)) return false;
  if (list.size() > 1) return Fail(Error, "The originator must be one mail address, not several");
  Box = list.front();
  return true;
}

bool SameMailAddress(const std::string& A, const std::string& B) {
  const size_t a = A.rfind('@'), b = B.rfind('@');
  if ((a == std::string::npos) != (b == std::string::npos) || A.size() - a != B.size() - b ||
      MailboxLocalPart(A) != MailboxLocalPart(B))
    return false;
  for (size_t i = a, k = b; i < A.size(); ++i, ++k)
    if (std::tolower(static_cast<unsigned char>(A[i])) !=
        std::tolower(static_cast<unsigned char>(B[k])))
      return false;
  return true;
}
