#pragma once
// The header of an internet message: one field per line ("Name: value", a folded value
// keeping its CR LF sequences), looked up by name without regard to case or by line index,
// with the fixed reordering the header writer applies. The trace entries of a message are
// TARfc822Route (ARfc822Route.h) in a TARfc822RouteList.
#include <memory>
#include <string>
#include <vector>

#include "components/mail/ARfc822DateTime.h"

class TARfc822Message;

class TARfc822Header {
 public:
  TARfc822Header() = default;

  // ---- the list of lines
  int Count() const { return static_cast<int>(lines_.size()); }
  // The line at index; empty outside the range.
  std::string Strings(int index) const;
  void SetStrings(int index, const std::string& line);
  void Add(const std::string& line) { lines_.push_back(line); }
  // Inserts at index (clamped to 0 .. Count).
  void Insert(int index, const std::string& line);
  void Delete(int index);
  void Move(int from, int to);
  void Clear() { lines_.clear(); }
  const std::vector<std::string>& Lines() const { return lines_; }
  void Assign(const TARfc822Header& source) { lines_ = source.lines_; }
  // Every line followed by CR LF.
  std::string Text() const;

  // ---- fields
  // Inserts "Name: Value" (both trimmed, Name cut before a ":") when neither is empty.
  void InsertField(int Index, const std::string& Name, const std::string& Value);
  void AddField(const std::string& Name, const std::string& Value) {
    InsertField(Count(), Name, Value);
  }
  // Deletes every line of that name.
  void DeleteField(const std::string& Name);
  // "Received" fields first, Cc and Bcc before To, the MIME fields last.
  void ReorderFields();

  // The value of the first field of that name (blanks and tabs at its start removed).
  std::string ValuesByName(const std::string& Name) const;
  // Replaces the first field of that name (an empty value deletes it) or adds one.
  void SetValuesByName(const std::string& Name, const std::string& Value);
  std::string FieldValues(int Index) const;
  void SetFieldValues(int Index, const std::string& Value);
  std::string FieldNames(int Index) const;
  void SetFieldNames(int Index, const std::string& Name);
  // The index of the first line of that name; -1 when none.
  int IndexOfField(const std::string& Name) const;

 private:
  std::vector<std::string> lines_;
};
