#include "components/xml/AXmlReader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "components/xml/AXmlParser.h"
#include "components/xml/detail/NextOf.h"
#include "components/xml/detail/XmlText.h"
#include "components/xml/detail/XmlTokenizer.h"
#include "platform/core/texttrim.h"

using namespace xml_detail;

namespace {

// White space runs become one blank, and the result is trimmed. Inside quotes (when asked)
// every character is kept as it is, so attribute values keep their blanks.
std::string collapse(const std::string& text, bool keepQuoted) {
  std::string out;
  out.reserve(text.size());
  bool inQuote = false, inSpace = false;
  for (char c : text) {
    if (keepQuoted && (c == '"' || inQuote)) {
      if (c == '"') inQuote = !inQuote;
      out += c;
      inSpace = false;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!inSpace) out += ' ';
      inSpace = true;
      continue;
    }
    inSpace = false;
    out += c;
  }
  return platform::TrimBlanks(out);
}

// Splits a head "name rest" at the first tab outside quotes, else the first blank.
void splitHead(const std::string& head, std::string& name, std::string& rest) {
  int p = TAXmlReader::UnquotedPos(head, "\t");
  if (p == 0) p = TAXmlReader::UnquotedPos(head, " ");
  if (p == 0) {
    name = head;
    rest.clear();
  } else {
    name = head.substr(0, std::size_t(p - 1));
    rest = head.substr(std::size_t(p));
  }
}

// The attribute list after a name: values in double quotes or unquoted up to a blank or tab.
// It walks the text once with a pair of bounds instead of cutting copies from it, so a tag
// of many attributes takes time in proportion to its length.
template <typename F>
void readAttributes(const std::string& text, F&& add) {
  std::size_t b = 0, e = text.size();
  NextOf equals(text, '='), quote(text, '"'), blank(text, ' '), tab(text, '\t');
  auto trimRest = [&] {
    while (b < e && isBlankChar(text[b])) ++b;
    while (e > b && isBlankChar(text[e - 1])) --e;
  };
  auto within = [&](std::size_t p) { return p != std::string::npos && p < e; };
  while (b < e) {
    trimRest();
    std::size_t nameBegin = b, nameEnd, valueBegin = 0, valueEnd = 0;
    const std::size_t eq = equals.from(b);
    if (!within(eq)) {
      nameEnd = e;
      b = e;
    } else {
      nameEnd = eq;
      b = eq + 1;
      trimRest();
      while (b < e && text[b] == '"') ++b;
      trimRest();
      valueBegin = b;
      std::size_t end = quote.from(b);
      if (!within(end)) end = blank.from(b);
      if (!within(end)) end = tab.from(b);
      if (within(end)) {
        valueEnd = end;
        b = end + 1;
      } else {
        valueEnd = e;
        b = e;
      }
    }
    while (nameBegin < nameEnd && isBlankChar(text[nameBegin])) ++nameBegin;
    while (nameEnd > nameBegin && isBlankChar(text[nameEnd - 1])) --nameEnd;
    while (valueBegin < valueEnd && isBlankChar(text[valueBegin])) ++valueBegin;
    while (valueEnd > valueBegin && isBlankChar(text[valueEnd - 1])) --valueEnd;
    // A blank before the end of a tag leaves nothing to name; it is no attribute.
    if (nameBegin < nameEnd)
      add(text.substr(nameBegin, nameEnd - nameBegin),
          text.substr(valueBegin, valueEnd - valueBegin));
  }
}

// The head of an element token: its name, its attribute text and whether it is empty.
bool elementHead(std::string t, std::string& name, std::string& rest, bool& empty) {
  t = platform::TrimBlanks(t.substr(1));
  int end = TAXmlReader::UnquotedPos(t, "/>");
  empty = end > 0;
  if (!empty) end = TAXmlReader::UnquotedPos(t, ">");
  if (end == 0) return false;
  splitHead(t.substr(0, std::size_t(end - 1)), name, rest);
  return true;
}
}  // namespace

TAXmlReader::TAXmlReader(TAXmlParser& Document, TProgress Progress)
    : doc_(Document), progress_(std::move(Progress)) {}

TAXmlNodeList* TAXmlReader::listOf(TAXmlNode* Parent) const {
  return Parent ? Parent->ChildNodes : doc_.XmlNodes;
}

void TAXmlReader::progress(int percent) {
  if (progress_) progress_(percent);
}

bool TAXmlReader::Read() {
  error_.clear();
  BuildParseData();
  // Every token but an end tag may become a node.
  std::size_t constructs = 0, bytes = 0;
  for (std::size_t i = 0, begin = 0; i < tokenEnds_.size(); begin = tokenEnds_[i++]) {
    constructs += tokenEnds_[i] - begin < 2 || tokenText_.compare(begin, 2, "</") != 0;
    // The internal subset is one token, and each of its declarations becomes a node.
    if (tokenEnds_[i] - begin > 9 && matchesAt(tokenText_, begin, "<!DOCTYPE"))
      constructs += std::size_t(std::count(tokenText_.begin() + long(begin) + 1,
                                           tokenText_.begin() + long(tokenEnds_[i]), '<'));
  }
  for (const std::string& line : doc_.Xml.Lines()) bytes += line.size() + 2;
  constexpr std::size_t kNodeCost = sizeof(TAXmlNode) + 32;  // its list of children in it
  const bool fits = constructs <= (kXmlTreeFactor * bytes + kXmlTreeFloor) / kNodeCost;
  if (fits)
    ParseXmlData(nullptr, 0, std::string());
  else
    error_ = "Document too complex: " + std::to_string(constructs) + " constructs in " +
             std::to_string(bytes) + " bytes";
  return fits;
}

std::string TAXmlReader::token(std::size_t index) const {
  const std::size_t begin = index == 0 ? 0 : tokenEnds_[index - 1];
  return tokenText_.substr(begin, tokenEnds_[index] - begin);
}

int TAXmlReader::UnquotedPos(const std::string& Text, const std::string& Sub) {
  bool inQuote = false;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '"') {
      inQuote = !inQuote;
      continue;
    }
    if (inQuote) continue;
    if (matchesAt(Text, i, Sub)) return int(i + 1);
  }
  return 0;
}

void TAXmlReader::AddData(const std::string& Text) {
  std::string t = collapse(Text, false);
  if (t.empty()) return;
  tokenText_ += t;
  tokenEnds_.push_back(tokenText_.size());
}

void TAXmlReader::AddTag(const std::string& Text) {
  std::string t = collapse(Text, true);
  if (t.empty()) return;
  tokenText_ += t;
  tokenEnds_.push_back(tokenText_.size());
}

void TAXmlReader::BuildParseData() {
  tokenText_.clear();
  tokenEnds_.clear();
  xml_detail::TXmlTokenizer tokenizer([this](const std::string& t) { AddTag(t); },
                                      [this](const std::string& t) { AddData(t); });
  const auto& lines = doc_.Xml.Lines();
  const std::size_t count = lines.size();
  for (std::size_t li = 0; li < count; ++li) {
    tokenizer.Line(lines[li]);
    progress(int(li * 50 / count));
  }
}

int TAXmlReader::ParseXmlData(TAXmlNode* Parent, int Index, const std::string& EndTag) {
  // The builder descends into elements on a stack of its own rather than the machine's, so
  // the depth of a document costs memory, not stack.
  struct Frame {
    TAXmlNode* parent;
    std::string endTag;
  };
  std::vector<Frame> frames{{Parent, EndTag}};
  const int count = int(tokenCount());
  auto advance = [&] {
    ++Index;
    progress(Index * 50 / std::max(count, 1) + 50);
  };
  for (;;) {
    const Frame& f = frames.back();
    int result = -1;  // >= 0: the current frame returns this index
    if (Index >= count) {
      result = Index;
    } else {
      const std::string t = token(std::size_t(Index));
      if (sameText(t, f.endTag)) {
        result = Index;
      } else if (startsWithUpper(t, "<!DOCTYPE ")) {
        SetDtd(t);
      } else if (startsWithUpper(t, "<![CDATA[")) {
        AddCDataNode(f.parent, t);
      } else if (startsWithUpper(t, "<?XML")) {
        SetPrologue(t);
      } else if (startsWith(t, "<!--")) {
        AddCommentNode(f.parent, t);
      } else if (startsWith(t, "<?")) {
        Index = AddPINode(f.parent, t, Index);
      } else if (startsWith(t, "</")) {
        result = Index + 1;  // an end tag other than the one expected ends this element
      } else if (t[0] == '<') {
        std::string name, rest;
        bool empty = false;
        if (elementHead(t, name, rest, empty)) {
          TAXmlNode* node = listOf(f.parent)->AddNode(xntElement, name);
          readAttributes(rest, [&](const std::string& n, const std::string& v) {
            node->Attributes.Add(n + "=" + DecodeEntities(v));
          });
          if (!empty && int(frames.size()) <= kMaxXmlDepth) {
            frames.push_back({node, "</" + name + ">"});
            ++Index;  // the children start after the start tag
            continue;
          }
        }
      } else {
        AddTextNode(f.parent, t);
      }
    }
    if (result >= 0) {
      if (frames.size() == 1) return result;
      frames.pop_back();
      Index = result;  // the element's end (or where its children stopped)
    }
    advance();
  }
}

int TAXmlReader::AddPINode(TAXmlNode* Parent, const std::string& Token, int Index) {
  const std::string t = platform::TrimBlanks(Token.substr(std::min<std::size_t>(2, Token.size())));
  const int end = UnquotedPos(t, "?>");
  if (end == 0) return Index;
  std::string target, rest;
  splitHead(t.substr(0, std::size_t(end - 1)), target, rest);
  TAXmlNode* node = listOf(Parent)->AddNode(xntPI, target);
  readAttributes(rest, [&](const std::string& n, const std::string& v) {
    node->Attributes.Add(n + "=" + DecodeEntities(v));
  });
  return Index;
}

void TAXmlReader::AddTextNode(TAXmlNode* Parent, const std::string& Token) {
  listOf(Parent)->AddNode(xntText, std::string())->Value =
      DecodeEntities(platform::TrimBlanks(Token));
}

void TAXmlReader::AddCDataNode(TAXmlNode* Parent, const std::string& Token) {
  const std::string t = platform::TrimBlanks(Token.substr(std::min<std::size_t>(9, Token.size())));
  const int end = UnquotedPos(t, "]]");
  if (end == 0) return;
  listOf(Parent)->AddNode(xntCData, std::string())->Value =
      platform::TrimBlanks(t.substr(0, std::size_t(end - 1)));
}

void TAXmlReader::AddCommentNode(TAXmlNode* Parent, const std::string& Token) {
  const std::string t = platform::TrimBlanks(Token.substr(std::min<std::size_t>(4, Token.size())));
  const int end = UnquotedPos(t, "-->");
  if (end == 0) return;
  listOf(Parent)->AddNode(xntComment, std::string())->Value =
      DecodeEntities(platform::TrimBlanks(t.substr(0, std::size_t(end - 1))));
}

void TAXmlReader::SetPrologue(const std::string& Token) {
  const std::string t = platform::TrimBlanks(Token.substr(std::min<std::size_t>(2, Token.size())));
  const int end = UnquotedPos(t, "?>");
  if (end == 0) return;
  const std::string head = t.substr(0, std::size_t(end - 1));
  std::string target, rest;
  // The target is found and compared in lower case; the attributes keep their case.
  splitHead(lower(head), target, rest);
  if (target != "xml") return;
  rest = head.substr(head.size() - rest.size());
  doc_.Attributes.Clear();
  readAttributes(rest, [&](const std::string& name, const std::string& value) {
    if (sameText(name, "encoding")) {
      const std::string wanted = upper(value);
      for (int e = 0; e < 13; ++e)
        if (wanted == EncodingNames[e]) {
          doc_.Encoding = TAEncodingType(e);
          break;
        }
    } else if (sameText(name, "version")) {
      doc_.Version = value;
    } else {
      doc_.Attributes.Add(name + "=" + value);
    }
  });
}

void TAXmlReader::SetDtd(const std::string& Token) {
  const std::string t = platform::TrimBlanks(Token.substr(std::min<std::size_t>(9, Token.size())));
  std::size_t end = t.find('[');
  if (end == std::string::npos) end = t.find('\t');
  if (end == std::string::npos) end = t.find(' ');
  if (end == std::string::npos) end = t.find('>');
  if (end == std::string::npos) return;
  doc_.DtdName = t.substr(0, end);
  std::string rest = platform::TrimBlanks(t.substr(end + 1));
  doc_.DtdFileName.clear();
  doc_.DtdNodes->Clear();
  if (lower(rest.substr(0, 7)) == "system ") {
    std::string file = platform::TrimBlanks(rest.substr(6));
    if (!file.empty() && file.back() == '>') file.pop_back();
    file = platform::TrimBlanks(file);
    if (!file.empty() && file.front() == '"') file.erase(0, 1);
    if (!file.empty() && file.back() == '"') file.pop_back();
    doc_.DtdFileName = file;
    return;
  }
  std::size_t close = rest.find("]>");
  if (close == std::string::npos) close = rest.find(']');
  if (close != std::string::npos) rest.erase(close);
  static const struct {
    const char* keyword;
    TADtdNodeType type;
  } kKeywords[] = {{"<!ELEMENT ", dntElement},
                   {"<!ENTITY ", dntEntity},
                   {"<!NOTATION ", dntNotation},
                   {"<!ATTLIST ", dntAttList}};
  // The subset is walked once with a moving start, so a subset of many declarations costs
  // time in proportion to its length; only each declaration is copied.
  const auto keywordAt = [&](std::size_t at, const char* keyword) {
    for (std::size_t i = 0; keyword[i]; ++i)
      if (at + i >= rest.size() || upperAscii(rest[at + i]) != keyword[i]) return false;
    return true;
  };
  std::size_t b = 0, e = rest.size();
  while (e > b && isBlankChar(rest[e - 1])) --e;
  while (b < e) {
    while (b < e && isBlankChar(rest[b])) ++b;
    const auto* kind = std::find_if(std::begin(kKeywords), std::end(kKeywords),
                                    [&](const auto& k) { return keywordAt(b, k.keyword); });
    if (b >= e || kind == std::end(kKeywords)) break;
    b += std::strlen(kind->keyword);
    const std::size_t gt = rest.find('>', b);
    const std::size_t declEnd = gt == std::string::npos || gt > e ? e : gt;
    const std::string decl = platform::TrimBlanks(rest.substr(b, declEnd - b));
    b = declEnd < e ? declEnd + 1 : e;
    std::size_t sep = decl.find(' ');
    if (sep == std::string::npos) sep = decl.find('\t');
    const std::string name = sep == std::string::npos ? decl : decl.substr(0, sep);
    const std::string value = sep == std::string::npos ? std::string() : decl.substr(sep + 1);
    doc_.DtdNodes->AddNode(kind->type, platform::TrimBlanks(name), platform::TrimBlanks(value));
  }
}
