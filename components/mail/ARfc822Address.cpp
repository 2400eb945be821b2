#include "components/mail/ARfc822Address.h"

#include "components/mail/AMailboxList.h"
#include "components/mail/ARfc822Content.h"

void TARfc822Address::SetAlias(const std::string& v) {
  alias_ = v;
  quotedAlias_ = false;
  Derive();
}
void TARfc822Address::SetDomain(const std::string& v) {
  domain_ = v;
  Derive();
}
void TARfc822Address::SetFullName(const std::string& v) {
  fullName_ = v;
  Derive();
}
void TARfc822Address::SetRoute(const std::string& v) {
  route_ = v;
  Derive();
}
void TARfc822Address::SetComment(const std::string& v) {
  comment_ = v;
  Derive();
}

void TARfc822Address::SetEncodedAddress(const std::string& v) {
  encoded_ = v;
  ParseAddress(v, true, true, false, true);
}

const std::string& TARfc822Address::EncodedAddress() {
  if (encoded_.empty()) BuildEncodedAddress();
  return encoded_;
}

void TARfc822Address::Assign(const TARfc822Address& source) {
  alias_ = source.alias_;
  quotedAlias_ = source.quotedAlias_;
  domain_ = source.domain_;
  fullName_ = source.fullName_;
  route_ = source.route_;
  comment_ = source.comment_;
  Derive();
}

namespace {

// When text[i] opens a quoted string that closes: the index after its closing quote;
// otherwise 0. Once a quote is found never to close, none after it can (its walk from there
// is the same): `unclosed` says so, and a text full of lone quotes still costs one walk.
size_t QuotedEnd(const std::string& text, size_t i, bool& unclosed) {
  if (text[i] != '"' || unclosed) return 0;
  for (size_t k = i + 1; k < text.size(); ++k) {
    if (text[k] == '\\') {
      ++k;
    } else if (text[k] == '"') {
      return k + 1;
    }
  }
  unclosed = true;
  return 0;
}

// A display name as it reads: a quoted string's content is literal, only its quotes and
// the backslashes of its quoted pairs go. Without one, stray quotes and blanks at the ends
// are not part of the name.
std::string UnquoteDisplayName(const std::string& text) {
  bool unclosed = false;
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t end = QuotedEnd(text, i, unclosed);
    if (end == 0) {
      out += text[i];
      continue;
    }
    quoted = true;
    for (size_t k = i + 1; k + 1 < end; ++k) {
      if (text[k] == '\\' && k + 2 < end) ++k;
      out += text[k];
    }
    i = end - 1;
  }
  return quoted ? platform::TrimBlanks(out) : platform::TrimChars(out, "\r\n\t\"' ");
}

}  // namespace

void TARfc822Address::ParseAddress(const std::string& Text, bool ReplaceComment,
                                   bool ReplaceFullName, bool ReplaceRoute, bool Encoded) {
  // Each part's words are decoded once the structure is known; the decoder also makes every
  // part valid UTF-8 without control characters.
  const auto part = [Encoded](const std::string& text) {
    return Encoded ? DecodeWords(text) : text;
  };
  std::string text = platform::TrimBlanks(Text);
  if (text.empty()) return Derive();

  // Comments: the first ")" closes the first "(", nesting is not looked at. A quoted string
  // is no place for a comment: its "(" and ")" are the name's own. Each comment is cut out
  // of what follows the one before, so many comments cost one walk of the text.
  bool unclosed = false;
  std::string comment, rest;
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (const size_t end = QuotedEnd(text, i, unclosed); end != 0) {
      i = end - 1;
      continue;
    }
    if (text[i] != '(') continue;
    const size_t close = text.find(')', i + 1);
    if (close == std::string::npos) break;
    if (!comment.empty()) comment += ' ';
    comment.append(text, i + 1, close - i - 1);
    rest.append(text, from, i - from);
    from = close + 1;
    i = close;
  }
  if (from > 0) {
    rest.append(text, from, std::string::npos);
    text = std::move(rest);
  }
  text = platform::TrimBlanks(text);
  if (text.empty()) return Derive();

  // The brackets around the address, outside quoted strings.
  std::string spec = text, displayName;
  bool bracketUnclosed = false;
  size_t lt = std::string::npos, gt = std::string::npos;
  for (size_t i = 0; i < text.size() && gt == std::string::npos; ++i) {
    if (const size_t end = QuotedEnd(text, i, bracketUnclosed); end != 0) {
      i = end - 1;
    } else if (text[i] == '<' && lt == std::string::npos) {
      lt = i;
    } else if (text[i] == '>' && lt != std::string::npos) {
      gt = i;
    }
  }
  if (lt != std::string::npos && gt != std::string::npos) {
    spec = text.substr(lt + 1, gt - lt - 1);
    displayName = text.substr(0, lt) + text.substr(gt + 1);
  }
  displayName = UnquoteDisplayName(displayName);

  spec = platform::TrimBlanks(spec);
  if (spec.empty()) return Derive();
  std::string route;
  const size_t colon = spec.find(':');
  if (colon != std::string::npos) {
    const size_t quote = spec.find('"');
    if (quote == std::string::npos || quote > colon) {
      route = spec.substr(0, colon);
      spec.erase(0, colon + 1);
    }
  }

  const size_t at = spec.find('@');
  if (at != std::string::npos && at >= 1) {
    std::string local = platform::TrimBlanks(spec.substr(0, at));
    const bool quoted = local.size() >= 2 && local.front() == '"' && local.back() == '"';
    if (quoted) {
      // A quoted local part is kept as what it says: its quoted pairs undone, so that the
      // address is written again as the same quoted string.
      std::string said;
      for (size_t i = 1; i + 1 < local.size(); ++i) {
        if (local[i] == '\\' && i + 2 < local.size()) ++i;
        said += local[i];
      }
      local = std::move(said);
    } else {
      local = platform::TrimChars(local, "\" ");
    }
    const std::string domain = part(spec.substr(at + 1));
    comment = platform::TrimBlanks(part(comment));
    if (ReplaceComment || !comment.empty()) comment_ = comment;
    local = part(local);
    alias_ = quoted ? local : platform::TrimBlanks(local);
    quotedAlias_ = quoted;
    domain_ = platform::TrimBlanks(domain);
    displayName = platform::TrimBlanks(part(displayName));
    if (ReplaceFullName || !displayName.empty()) fullName_ = displayName;
    route = platform::TrimBlanks(part(route));
    if (ReplaceRoute || !route.empty()) route_ = route;
  }
  Derive();
}

void TARfc822Address::Derive() {
  shortAddress_.clear();
  fullAddress_.clear();
  routeAddress_.clear();
  if (!alias_.empty() && !domain_.empty())
    shortAddress_ = LocalPartText(alias_, quotedAlias_) + "@" + domain_;
  routeAddress_ = route_.empty() ? shortAddress_ : route_ + ":" + shortAddress_;
  if (!fullName_.empty())
    fullAddress_ = fullName_.find(',') != std::string::npos ? "\"" + fullName_ + "\"" : fullName_;
  if (!comment_.empty()) {
    if (!fullAddress_.empty()) fullAddress_ += ' ';
    fullAddress_ += "(" + comment_ + ")";
  }
  if (!fullAddress_.empty()) fullAddress_ += ' ';
  fullAddress_ += fullName_.empty() ? routeAddress_ : "<" + routeAddress_ + ">";
}

void TARfc822Address::BuildEncodedAddress() {
  if (!encoded_.empty()) return;
  std::string e;
  // The name may open the field's value: its first word fits beside the longest field name
  // the message writes addresses into ("From: ").
  constexpr size_t kLead = sizeof "From: " - 1;
  if (!fullName_.empty()) e = DisplayNameValue(fullName_, kLead);
  if (!comment_.empty()) {
    if (!e.empty()) e += ' ';
    e += '(' + EncodeWords(comment_) + ')';
  }
  if (!e.empty()) e += ' ';
  e += fullName_.empty() ? routeAddress_ : "<" + routeAddress_ + ">";
  encoded_ = e;
}
