/*
 * Keeps a message header as an ordered list of text lines, normally "Name: value", edited either
 * by index or by field name. Name lookups compare the text before the first colon, lower-cased, so
 * a line without a colon never matches any name. Index methods return empty or do nothing outside
 * 0..Count-1. ReorderFields is built from IndexOfField and Move, and relies on Move ignoring the
 * -1 of a field that is not there.
 */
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

}  // namespace

std::string TARfc822Header::Strings(int index) const {
  if (index < 0 || index >= Count()) return std::string();
  return lines_[static_cast<size_t>(index)];
}

void TARfc822Header::SetStrings(int index, const std::string& line) {
  if (index >= 0 && index < Count()) lines_[static_cast<size_t>(index)] = line;
}

void TARfc822Header::Insert(int index, const std::string& line) {
  // Out-of-range indexes append or prepend instead of failing; AddField relies on this by passing
  // Count.
  index = std::clamp(index, 0, Count());
  lines_.insert(lines_.begin() + index, line);
}

void TARfc822Header::Delete(int index) {
  if (index >= 0 && index < Count()) lines_.erase(lines_.begin() + index);
}

void TARfc822Header::Move(int from, int to) {
  // A from of -1 (IndexOfField found nothing) returns here, which ReorderFields depends on. For
  // A,B,C, Move(0, 2) erases A, giving B,C, then inserts it at 2: B,C,A.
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
  // A Name such as "Subject: x" is cut to "Subject"; a Name that is only ":" trims to empty and is
  // refused below.
  std::string name = Name.substr(0, Name.find(':'));
  name = platform::TrimBlanks(name);
  if (name.empty()) return;
  Insert(Index, name + ": " + platform::TrimBlanks(Value));
}

void TARfc822Header::DeleteField(const std::string& Name) {
  // In one pass, the other lines keeping their order: a line deleted on its own moves all
  // those after it, and a message may repeat a field as often as its sender likes.
  const std::string wanted = LowerCase(Name);
  std::string name;
  lines_.erase(std::remove_if(lines_.begin(), lines_.end(),
                              [&](const std::string& line) {
                                return LowerName(line, &name) && name == wanted;
                              }),
               lines_.end());
}

std::string TARfc822Header::ValuesByName(const std::string& Name) const {
  const int i = IndexOfField(Name);
  if (i < 0) return std::string();
  const std::string& line = lines_[static_cast<size_t>(i)];
  // Any line IndexOfField returns has a colon, so find cannot give npos here.
  return platform::TrimLeftChars(line.substr(line.find(':') + 1), " \t");
}

void TARfc822Header::SetValuesByName(const std::string& Name, const std::string& Value) {
  const int i = IndexOfField(Name);
  // AddField ignores a blank Value, so an empty Value for an absent field changes nothing.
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
  return platform::TrimLeftChars(rest, " \t");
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
  // A field whose value reads as empty keeps its old name.
  if (!value.empty()) lines_[static_cast<size_t>(Index)] = Name + ": " + value;
}

void TARfc822Header::ReorderFields() {
  std::string name;
  auto is = [&](int i, const char* wanted) {
    return LowerName(lines_[static_cast<size_t>(i)], &name) && name == wanted;
  };
  int n = 0;
  // Each match adds 1 to the count and every other line adds 0.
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
  // When To is missing (-1) or is the first line (0), Cc and Bcc stay where they are.
  if (t > 0) {
    Move(IndexOfField("cc"), t);
    Move(IndexOfField("bcc"), t + 1);
  }
  // After each erase the header is one line shorter, so inserting at z appends. The three MIME
  // fields therefore end up last, in this call order.
  const int z = Count() - 1;
  Move(IndexOfField("mime-version"), z);
  Move(IndexOfField("content-type"), z);
  Move(IndexOfField("content-transfer-encoding"), z);
}
