#include "components/mail/ARfc822Header.h"

#include <algorithm>

#include "components/mail/ARfc822Content.h"

namespace {

// The field name of a line (its text before the first ":"), lower-cased; false without ":".
bool LowerName(const std::string& line, std::string* name) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  *name = LowerCase(line.substr(0, colon));
  return true;
}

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

// ---------------------------------------------------------------------------------------
// TARfc822Header

std::string TARfc822Header::Strings(int index) const {
  if (index < 0 || index >= Count()) return std::string();
  return lines_[static_cast<size_t>(index)];
}

void TARfc822Header::SetStrings(int index, const std::string& line) {
  if (index >= 0 && index < Count()) lines_[static_cast<size_t>(index)] = line;
}

void TARfc822Header::Insert(int index, const std::string& line) {
  index = std::clamp(index, 0, Count());
  lines_.insert(lines_.begin() + index, line);
}

void TARfc822Header::Delete(int index) {
  if (index >= 0 && index < Count()) lines_.erase(lines_.begin() + index);
}

void TARfc822Header::Move(int from, int to) {
  if (from < 0 || from >= Count() || from == to) return;
  std::string line = std::move(lines_[static_cast<size_t>(from)]);
  lines_.erase(lines_.begin() + from);
  Insert(to, line);
}

std::string TARfc822Header::Text() const {
  std::string text;
  for (const std::string& line : lines_) text += line + "\r\n";
  return text;
}

int TARfc822Header::IndexOfField(const std::string& Name) const {
  const std::string wanted = LowerCase(Name);
  std::string name;
  for (int i = 0; i < Count(); ++i)
    if (LowerName(lines_[static_cast<size_t>(i)], &name) && name == wanted) return i;
  return -1;
}

void TARfc822Header::InsertField(int Index, const std::string& Name, const std::string& Value) {
  if (platform::TrimBlanks(Name).empty() || platform::TrimBlanks(Value).empty()) return;
  std::string name = Name.substr(0, Name.find(':'));
  name = platform::TrimBlanks(name);
  if (name.empty()) return;
  Insert(Index, name + ": " + platform::TrimBlanks(Value));
}

void TARfc822Header::DeleteField(const std::string& Name) {
  const std::string wanted = LowerCase(Name);
  std::string name;
  for (int i = Count() - 1; i >= 0; --i)
    if (LowerName(lines_[static_cast<size_t>(i)], &name) && name == wanted) Delete(i);
}

std::string TARfc822Header::ValuesByName(const std::string& Name) const {
  const int i = IndexOfField(Name);
  if (i < 0) return std::string();
  const std::string& line = lines_[static_cast<size_t>(i)];
  return TrimLeftChars(line.substr(line.find(':') + 1), " \t");
}

void TARfc822Header::SetValuesByName(const std::string& Name, const std::string& Value) {
  const int i = IndexOfField(Name);
  if (i < 0) return AddField(Name, Value);
  if (Value.empty()) {
    Delete(i);
    return;
  }
  // The field keeps its name as it was written (Message-ID stays Message-ID).
  std::string& line = lines_[static_cast<size_t>(i)];
  const size_t colon = line.find(':');
  line = (colon == std::string::npos ? Name : line.substr(0, colon)) + ": " +
         platform::TrimBlanks(Value);
}

std::string TARfc822Header::FieldValues(int Index) const {
  if (Index < 0 || Index >= Count()) return std::string();
  const std::string& line = lines_[static_cast<size_t>(Index)];
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return std::string();
  // The one character after the colon is taken for the blank of "Name: value".
  const std::string rest = line.substr(std::min(line.size(), colon + 2));
  return TrimLeftChars(rest, " \t");
}

void TARfc822Header::SetFieldValues(int Index, const std::string& Value) {
  if (Index < 0 || Index >= Count() || Value.empty()) return;
  std::string& line = lines_[static_cast<size_t>(Index)];
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  line = line.substr(0, colon) + ": " + Value;
}

std::string TARfc822Header::FieldNames(int Index) const {
  if (Index < 0 || Index >= Count()) return std::string();
  const std::string& line = lines_[static_cast<size_t>(Index)];
  const size_t colon = line.find(':');
  return colon == std::string::npos ? std::string() : line.substr(0, colon);
}

void TARfc822Header::SetFieldNames(int Index, const std::string& Name) {
  if (Index < 0 || Index >= Count()) return;
  if (lines_[static_cast<size_t>(Index)].find(':') == std::string::npos) return;
  const std::string value = FieldValues(Index);
  if (!value.empty()) lines_[static_cast<size_t>(Index)] = Name + ": " + value;
}

void TARfc822Header::ReorderFields() {
  std::string name;
  auto is = [&](int i, const char* wanted) {
    return LowerName(lines_[static_cast<size_t>(i)], &name) && name == wanted;
  };
  int n = 0;
  for (int i = 0; i < Count(); ++i) n += is(i, "received");
  // Every line among the first n that is no "received" field goes to the end, until the
  // first n lines are the "received" fields.
  for (bool moved = true; moved;) {
    moved = false;
    for (int k = 0; k < n && k < Count(); ++k) {
      if (!is(k, "received")) {
        Move(k, Count() - 1);
        moved = true;
        break;
      }
    }
  }
  const int t = IndexOfField("to");
  if (t > 0) {
    Move(IndexOfField("cc"), t);
    Move(IndexOfField("bcc"), t + 1);
  }
  const int z = Count() - 1;
  Move(IndexOfField("mime-version"), z);
  Move(IndexOfField("content-type"), z);
  Move(IndexOfField("content-transfer-encoding"), z);
}

// ---------------------------------------------------------------------------------------
// TARfc822Route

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

// ---------------------------------------------------------------------------------------
// TARfc822RouteList

TARfc822Route* TARfc822RouteList::Items(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

TARfc822Route* TARfc822RouteList::Add() {
  items_.push_back(std::make_unique<TARfc822Route>());
  return items_.back().get();
}

void TARfc822RouteList::Delete(int index) {
  if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}
