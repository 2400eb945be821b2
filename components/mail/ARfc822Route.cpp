#include "components/mail/ARfc822Route.h"

#include <algorithm>
#include <string_view>

#include "components/mail/ARfc822Content.h"
#include "components/mail/detail/NextOf.h"
#include "platform/core/texttrim.h"

namespace {

using rfc822_detail::NextOf;

const std::string kWhite = " \t\r\n";
const std::string kHostSet = "<>\"'() \t\r\n";

// "a [b] c" -> "b": everything through the first "[" and from the first "]" goes.
std::string ReduceBrackets(std::string s) {
  const size_t open = s.find('[');
  if (open != std::string::npos) s.erase(0, open + 1);
  const size_t close = s.find(']');
  if (close != std::string::npos) s.erase(close);
  return s;
}

struct Clauses {
  std::string &fromHost, &fromIp, &byHost, &byProduct, &toAddress;
};

// The clauses of a trace field without its date, in one pass over it: no text is copied but
// what a clause keeps, and each look ahead for a clause's end is remembered (NextOf), so a
// field of any length and shape costs time in proportion to it. A clause that finds no
// delimiter takes the rest of the text, and the scan ends there: a keyword inside that value
// ("forward.example") must not start a clause of its own.
void ScanClauses(const std::string_view t, Clauses& c) {
  NextOf forWord(t, "for "), semicolonBlank(t, "; "), lineEnd(t, "\r\n"), close(t, ")"),
      semicolon(t, ";");
  std::string_view rest = t;
  // The next place of a search, counted from the start of rest.
  const auto next = [&](NextOf& what) {
    const size_t at = size_t(rest.data() - t.data());
    const size_t found = what.From(at);
    return found == std::string_view::npos ? found : found - at;
  };
  for (;;) {
    rest = platform::TrimLeftCharsView(rest, kWhite);
    if (rest.empty()) break;
    const std::string head = LowerCase(std::string(rest.substr(0, 4)));
    if (head == "from") {
      rest = platform::TrimCharsView(rest.substr(4), kWhite);
      const size_t d = rest.find_first_of(kWhite);
      if (d == std::string_view::npos) {
        c.fromHost = ReduceBrackets(platform::TrimChars(rest, kHostSet));
        break;
      }
      c.fromHost = ReduceBrackets(platform::TrimChars(rest.substr(0, d), kHostSet));
      rest = platform::TrimCharsView(rest.substr(d + 1), kWhite);
      if (!rest.empty() && rest[0] == '(') {
        rest.remove_prefix(1);
        const size_t end = next(close);
        if (end == std::string_view::npos) {
          c.fromIp.clear();
        } else {
          c.fromIp = platform::TrimChars(rest.substr(0, end), kHostSet);
          rest.remove_prefix(end + 1);
        }
        c.fromIp = ReduceBrackets(c.fromIp);
      }
    } else if (head.compare(0, 2, "by") == 0) {
      rest = platform::TrimCharsView(rest.substr(2), kWhite);
      const size_t d = rest.find_first_of(kWhite);
      if (d == std::string_view::npos) {
        c.byHost = platform::TrimChars(rest, "<>\"'()");
        break;
      }
      c.byHost = platform::TrimChars(rest.substr(0, d), kHostSet);
      rest.remove_prefix(d + 1);
    } else if (head == "with") {
      rest = platform::TrimCharsView(rest.substr(4), kWhite);
      size_t e = next(forWord);
      if (e == std::string_view::npos) e = std::min(next(semicolonBlank), next(lineEnd));
      if (e == std::string_view::npos) {
        c.byProduct = std::string(rest);
        break;
      }
      c.byProduct = platform::TrimChars(rest.substr(0, e), "<>\"'( \t\r\n");
      const size_t crlf = c.byProduct.find("\r\n");
      if (crlf != std::string::npos) c.byProduct.erase(crlf);
      rest.remove_prefix(e);
    } else if (head.compare(0, 3, "for") == 0) {
      rest = platform::TrimCharsView(rest.substr(3), kWhite);
      size_t d = next(semicolon);
      if (d == std::string_view::npos) d = rest.find_first_of(kWhite);
      if (d == std::string_view::npos) {
        c.toAddress = platform::TrimChars(rest, " <>\"'\t");
        break;
      }
      c.toAddress = platform::TrimChars(rest.substr(0, d), " <>\"'\t");
      rest.remove_prefix(d + 1);
    } else {
      rest.remove_prefix(1);
    }
  }
}

}  // namespace

std::string TARfc822Route::GetDisplayName() const {
  return displayName_.empty() ? std::string("TARfc822Route") : displayName_;
}

void TARfc822Route::ParseReceived(const std::string& Text) {
  fromHost_.clear();
  fromIp_.clear();
  byHost_.clear();
  byProduct_.clear();
  toAddress_.clear();
  date_ = TARfc822DateTime();
  std::string_view t = platform::TrimCharsView(Text, kWhite);
  if (t.empty()) return;

  const size_t semicolon = t.rfind(';');
  if (semicolon != std::string::npos) {
    date_.SetRfc822Date(platform::TrimBlanks(t.substr(semicolon + 1)));
    t = platform::TrimCharsView(t.substr(0, semicolon), kWhite);
  }
  Clauses c{fromHost_, fromIp_, byHost_, byProduct_, toAddress_};
  ScanClauses(t, c);

  const std::string host = platform::TrimChars(fromHost_, "\t\r\n ()[]");
  if (IsIpAddress(host)) {
    fromHost_ = fromIp_;
    fromIp_ = host;
  }
  displayName_ = byHost_;
}

std::string TARfc822Route::ReceivedText(bool Folded) {
  const std::string separator = Folded ? "\r\n" + std::string(10, ' ') : " ";
  std::string t;
  if (!fromHost_.empty()) t = "from " + fromHost_;
  if (!fromIp_.empty()) t += t.empty() ? "from " + fromIp_ : " (" + fromIp_ + ")";
  if (!byHost_.empty()) {
    if (!t.empty()) t += separator;
    t += "by " + byHost_;
  }
  if (!byProduct_.empty()) {
    if (!t.empty()) t += ' ';
    t += "with " + byProduct_;
  }
  if (!toAddress_.empty()) {
    if (!t.empty()) t += separator;
    t += "for <" + toAddress_ + ">";
  }
  return t + "; " + date_.Rfc822Date();
}
