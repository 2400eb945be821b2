/*
 * Keeps lines of "name=value" text, looks them up by name without regard to case, and converts the
 * list to and from one text. Lookups by index go through operator[], so an index out of range
 * yields empty text rather than failing. IndexOfName scans the lines in order and gives the first
 * match. Text ends every line with CR LF, and SetText cuts at any break.
 */
#include "components/xml/AXmlStrings.h"

#include "components/xml/detail/XmlText.h"

using namespace xml_detail;

namespace {

// Lines end at CR LF, LF or CR, as the class library's string lists cut a text.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  const std::size_t n = text.size();
  // A final break adds no empty line: "a\n" gives one line, and empty text gives none.
  while (start < n) {
    std::size_t p = start;
    while (p < n && text[p] != '\r' && text[p] != '\n') ++p;
    lines.push_back(text.substr(start, p - start));
    // CR LF counts as one break, but LF CR counts as two: "a\n\rb" gives "a", "" and "b".
    if (p < n && text[p] == '\r') ++p;
    if (p < n && text[p] == '\n') ++p;
    start = p;
  }
  return lines;
}

}  // namespace

std::string TAXmlStrings::operator[](int Index) const {
  return Index >= 0 && Index < Count() ? lines_[std::size_t(Index)] : std::string();
}

std::string TAXmlStrings::Names(int Index) const {
  const std::string line = (*this)[Index];
  const std::size_t p = line.find('=');
  return p == std::string::npos ? std::string() : line.substr(0, p);
}

std::string TAXmlStrings::ValueFromIndex(int Index) const {
  const std::string line = (*this)[Index];
  const std::size_t p = line.find('=');
  // Only the first "=" splits, so "a=b=c" gives "b=c".
  return p == std::string::npos ? std::string() : line.substr(p + 1);
}

int TAXmlStrings::IndexOfName(const std::string& Name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = lines_[std::size_t(i)];
    const std::size_t p = line.find('=');
    // A line without "=" is never matched, not even by an empty Name.
    if (p != std::string::npos && sameText(line.substr(0, p), Name)) return i;
  }
  return -1;
}

std::string TAXmlStrings::Values(const std::string& Name) const {
  const int i = IndexOfName(Name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

std::string TAXmlStrings::Text() const {
  std::string out;
  for (const std::string& l : lines_) {
    out += l;
    out += "\r\n";
  }
  return out;
}

void TAXmlStrings::SetText(const std::string& Text) {
  lines_ = splitLines(Text);
}
