#include "components/mail/ARfc822Route.h"

#include "components/mail/ARfc822Content.h"

namespace {

const std::string kWhite = " \t\r\n";
const std::string kHostSet = "<>\"'() \t\r\n";

// The first blank, tab, CR or LF; npos when there is none.
size_t FirstWhite(const std::string& t) {
  return t.find_first_of(kWhite);
}

// "a [b] c" -> "b": everything through the first "[" and from the first "]" goes.
std::string ReduceBrackets(std::string s) {
  const size_t open = s.find('[');
  if (open != std::string::npos) s.erase(0, open + 1);
  const size_t close = s.find(']');
  if (close != std::string::npos) s.erase(close);
  return s;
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
  if (Text.empty()) return;
  std::string t = TrimChars(Text, kWhite);
  if (t.empty()) return;

  const size_t semicolon = t.rfind(';');
  if (semicolon != std::string::npos) {
    date_.SetRfc822Date(platform::TrimBlanks(t.substr(semicolon + 1)));
    t.erase(semicolon);
  }

  // A clause that finds no delimiter takes the rest of the text, and the scan ends there:
  // a keyword inside that value ("forward.example") must not start a clause of its own.
  for (;;) {
    t = TrimLeftChars(t, kWhite);
    if (t.empty()) break;
    const std::string head = LowerCase(t.substr(0, 4));
    if (head == "from") {
      t = TrimChars(t.substr(4), kWhite);
      const size_t d = FirstWhite(t);
      if (d == std::string::npos) {
        fromHost_ = ReduceBrackets(TrimChars(t, kHostSet));
        break;
      }
      fromHost_ = ReduceBrackets(TrimChars(t.substr(0, d), kHostSet));
      t = TrimChars(t.substr(d + 1), kWhite);
      if (!t.empty() && t[0] == '(') {
        t.erase(0, 1);
        const size_t close = t.find(')');
        if (close == std::string::npos) {
          fromIp_.clear();
        } else {
          fromIp_ = TrimChars(t.substr(0, close), kHostSet);
          t.erase(0, close + 1);
        }
        fromIp_ = ReduceBrackets(fromIp_);
      }
    } else if (head.compare(0, 2, "by") == 0) {
      t = TrimChars(t.substr(2), kWhite);
      const size_t d = FirstWhite(t);
      if (d == std::string::npos) {
        byHost_ = TrimChars(t, "<>\"'()");
        break;
      }
      byHost_ = TrimChars(t.substr(0, d), kHostSet);
      t.erase(0, d + 1);
    } else if (head == "with") {
      t = TrimChars(t.substr(4), kWhite);
      size_t e = t.find("for ");
      if (e == std::string::npos) e = std::min(t.find("; "), t.find("\r\n"));
      if (e == std::string::npos) {
        byProduct_ = t;
        break;
      }
      byProduct_ = TrimChars(t.substr(0, e), "<>\"'( \t\r\n");
      const size_t crlf = byProduct_.find("\r\n");
      if (crlf != std::string::npos) byProduct_.erase(crlf);
      t.erase(0, e);
    } else if (head.compare(0, 3, "for") == 0) {
      t = TrimChars(t.substr(3), kWhite);
      size_t d = t.find(';');
      if (d == std::string::npos) d = FirstWhite(t);
      if (d == std::string::npos) {
        toAddress_ = TrimChars(t, " <>\"'\t");
        break;
      }
      toAddress_ = TrimChars(t.substr(0, d), " <>\"'\t");
      t.erase(0, d + 1);
    } else {
      t.erase(0, 1);
    }
  }

  const std::string host = TrimChars(fromHost_, "\t\r\n ()[]");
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
