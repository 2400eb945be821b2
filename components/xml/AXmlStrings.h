#pragma once
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// A list of text lines as the class library's string list keeps them: lines of "name=value"
// looked up by name without regard to case.
class TAXmlStrings {
 public:
  TAXmlStrings() = default;
  TAXmlStrings(std::initializer_list<std::string> lines) : lines_(lines) {}

  int Count() const { return int(lines_.size()); }
  // The line at Index; empty outside 0 .. Count - 1.
  std::string operator[](int Index) const;
  void Add(std::string Line) { lines_.push_back(std::move(Line)); }
  void Clear() { lines_.clear(); }
  void Assign(const TAXmlStrings& Other) { lines_ = Other.lines_; }
  // The text before the first "=" of the line (empty without "=").
  std::string Names(int Index) const;
  // The text after the first "=" of the line.
  std::string ValueFromIndex(int Index) const;
  // The value of the first line whose name equals Name without regard to case; empty when
  // there is none.
  std::string Values(const std::string& Name) const;
  int IndexOfName(const std::string& Name) const;
  // The lines, each followed by CR LF.
  std::string Text() const;
  // Replaces the lines by those of Text, cut at CR LF, LF or CR.
  void SetText(const std::string& Text);
  const std::vector<std::string>& Lines() const { return lines_; }
  bool operator==(const TAXmlStrings& o) const { return lines_ == o.lines_; }

 private:
  std::vector<std::string> lines_;
};
