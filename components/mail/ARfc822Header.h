#pragma once
// The header of an internet message: one field per line ("Name: value", a folded value
// keeping its CR LF sequences), looked up by name without regard to case or by line index,
// with the fixed reordering the header writer applies; and the trace entries of a message,
// one per "Received" field, split into their clauses and written back.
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

// One "Received" field of a message.
class TARfc822Route {
 public:
  TARfc822Route() = default;

  // The display name, or the class name while it is empty.
  std::string GetDisplayName() const;
  void SetDisplayName(const std::string& v) { displayName_ = v; }

  const std::string& FromHost() const { return fromHost_; }
  void SetFromHost(const std::string& v) { fromHost_ = v; }
  const std::string& FromIp() const { return fromIp_; }
  void SetFromIp(const std::string& v) { fromIp_ = v; }
  const std::string& ByHost() const { return byHost_; }
  // Also names the entry.
  void SetByHost(const std::string& v) {
    byHost_ = v;
    displayName_ = v;
  }
  const std::string& ByProduct() const { return byProduct_; }
  void SetByProduct(const std::string& v) { byProduct_ = v; }
  const std::string& ToAddress() const { return toAddress_; }
  void SetToAddress(const std::string& v) { toAddress_ = v; }
  // Position among the message's "Received" fields; -1 until taken from or written to a header.
  int Index() const { return index_; }
  void SetIndex(int v) { index_ = v; }
  TARfc822DateTime& Date() { return date_; }

  // Replaces the fields by the clauses of a "Received" value.
  void ParseReceived(const std::string& Text);
  // The value built from the fields; Folded starts the "by" and "for" clauses on lines of
  // their own.
  std::string ReceivedText(bool Folded);

 private:
  std::string displayName_, fromHost_, fromIp_, byHost_, byProduct_, toAddress_;
  int index_ = -1;
  TARfc822DateTime date_;
};

class TARfc822RouteList {
 public:
  explicit TARfc822RouteList(TARfc822Message* owner = nullptr) : owner_(owner) {}
  TARfc822Message* GetOwner() const { return owner_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TARfc822Route* Items(int index) const;
  TARfc822Route* Add();
  void Delete(int index);
  void Clear() { items_.clear(); }

 private:
  TARfc822Message* owner_;
  std::vector<std::unique_ptr<TARfc822Route>> items_;
};
