#include "components/xml/AXmlWriter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "components/xml/AXmlParser.h"
#include "components/xml/detail/XmlText.h"
#include "platform/core/texttrim.h"
#include "platform/flatindex/flatindex.h"
#include "platform/flatindex/keyedhash.h"

using namespace xml_detail;

namespace {

// Lists up to this many lines look their values up one by one; longer ones through an index.
constexpr int kIndexedAttributes = 16;

// Each line's name with the value of the first line of that name: a list that holds a name
// twice writes the first value twice.
std::string attributeText(const TAXmlStrings& list) {
  std::string out;
  const int n = list.Count();
  if (n <= kIndexedAttributes) {
    for (int i = 0; i < n; ++i) {
      const std::string name = list.Names(i);
      out += ' ' + name + "=\"" + EncodeValue(list.Values(name)) + '"';
    }
    return out;
  }
  const auto& lines = list.Lines();
  std::vector<std::string> names(lines.size()), folded(lines.size());
  // Folded name -> its first line, in one flat array: with a node for each name, as a
  // standard map keeps them, a list ten times as long took 15 to 19 times as long.
  platform::FlatIndex first;
  first.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t eq = lines[i].find('=');
    if (eq == std::string::npos) continue;
    names[i] = lines[i].substr(0, eq);
    folded[i] = foldedName(names[i]);
    first.insert(platform::TextHash::of(folded[i]), static_cast<uint32_t>(i),
                 [&](uint32_t item) { return folded[item] == folded[i]; });
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line without "=" has an empty name, which gives the value of a line "=value".
    const uint32_t at = first.find(platform::TextHash::of(folded[i]),
                                   [&](uint32_t item) { return folded[item] == folded[i]; });
    std::string value;
    if (at != platform::FlatIndex::kNone) {
      const std::string& source = lines[at];
      value = source.substr(source.find('=') + 1);
    }
    out += ' ';
    out += names[i];
    out += "=\"";
    out += EncodeValue(value);
    out += '"';
  }
  return out;
}

// Indentation grows with the level up to this many columns and stays there: the reader
// ignores it, and a deeply nested document would otherwise be written as mostly blanks,
// larger than the reader takes back.
constexpr int kMaxIndentColumns = 64;

std::string indentation(int indent, int level) {
  const long long columns = std::clamp<long long>(1LL * indent * level, 0, kMaxIndentColumns);
  return std::string(std::size_t(columns), ' ');
}

}  // namespace

TAXmlWriter::TAXmlWriter(TAXmlParser& Document, TProgress Progress)
    : doc_(Document), progress_(std::move(Progress)) {}

void TAXmlWriter::progress(int percent) {
  if (progress_) progress_(percent);
}

void TAXmlWriter::Write() {
  TAXmlStrings& Xml = doc_.Xml;
  Xml.Add("<?xml version=\"" + doc_.Version + "\" encoding=\"" + doc_.GetEncodingText() + '"' +
          attributeText(doc_.Attributes) + "?>");
  if (!doc_.DtdName.empty()) {
    std::string head = "<!DOCTYPE " + platform::TrimBlanks(doc_.DtdName);
    if (doc_.DtdNodes->Count() == 0) {
      if (!doc_.DtdFileName.empty())
        head += " SYSTEM \"" + platform::TrimBlanks(doc_.DtdFileName) + '"';
      Xml.Add(head + ">");
    } else {
      Xml.Add(head + " [");
      static const char* const kKeywords[] = {"<!ELEMENT ", "<!ENTITY ", "<!NOTATION ",
                                              "<!ATTLIST "};
      const int indent = std::max(doc_.Indent, 0);
      for (int i = 0; i < doc_.DtdNodes->Count(); ++i) {
        const TADtdNode* d = doc_.DtdNodes->GetNode(i);
        const char* keyword = d->Type <= dntAttList ? kKeywords[d->Type] : "";
        // Each line made in one piece and moved to the list, not copied.
        std::string line;
        line.reserve(std::size_t(indent) + std::strlen(keyword) + d->Name.size() + d->Value.size() +
                     2);
        line.append(std::size_t(indent), ' ').append(keyword).append(d->Name);
        line.append(1, ' ').append(d->Value).append(1, '>');
        Xml.Add(std::move(line));
      }
      Xml.Add("]>");
    }
  }
  progress(10);
  BuildXmlPart(doc_.XmlNodes, 0);
}

void TAXmlWriter::BuildXmlPart(TAXmlNodeList* List, int Level) {
  if (!List) return;
  // The levels below are walked on a stack of our own, so a tree of any depth is written
  // without exhausting the machine's stack.
  struct Frame {
    TAXmlNodeList* list;
    int next;
    int level;
    std::string closing;  // the end tag written after the list's nodes
    int progress;         // reported once the list is written (a top-level node's children)
  };
  std::vector<Frame> frames{{List, 0, Level, std::string(), -1}};
  TAXmlStrings& Xml = doc_.Xml;
  while (!frames.empty()) {
    Frame& f = frames.back();
    const int n = f.list->Count();
    if (f.next >= n) {
      if (!f.closing.empty()) Xml.Add(f.closing);
      const int done = f.progress;
      frames.pop_back();
      if (done >= 0) progress(done);
      continue;
    }
    const int k = f.next++;
    const int level = f.level;
    const bool top = level == Level && frames.size() == 1;
    const TAXmlNode* node = f.list->GetNode(k);
    if (!node) continue;
    const std::string pad = indentation(doc_.Indent, level);
    const std::string a = attributeText(node->Attributes);
    std::string line, closing;
    switch (node->Type) {
      case xntPI:
        line = pad + "<?" + node->Name + a + "?>";
        break;
      case xntElement:
        if (node->ChildNodes->Count() == 0) {
          line = pad + "<" + node->Name + a + "/>";
        } else {
          line = pad + "<" + node->Name + a + ">";
          closing = pad + "</" + node->Name + ">";
        }
        break;
      case xntText:
        line = pad + EncodeValue(node->Value);
        break;
      case xntCData:
        line = pad + "<![CDATA[" + node->Value + "]]>";
        break;
      case xntComment:
        line = pad + "<!-- " + EncodeValue(node->Value) + " -->";
        break;
      default:
        break;
    }
    const TAXmlNode* only = node->ChildNodes->Count() == 1 ? node->ChildNodes->GetNode(0) : nullptr;
    const bool oneLine = node->Type == xntElement && only && only->ChildNodes->Count() == 0 &&
                         (only->Type == xntText || only->Type == xntCData);
    if (oneLine) {
      if (only->Type == xntText)
        Xml.Add(line + EncodeValue(only->Value) + "</" + node->Name + ">");
      else
        Xml.Add(line + "<![CDATA[" + only->Value + "]]></" + node->Name + ">");
    } else {
      Xml.Add(line);
    }
    const int done = top && Level == 0 ? (k + 1) * 100 / n : -1;
    if (!oneLine && node->ChildNodes->Count() > 0) {
      frames.push_back({node->ChildNodes, 0, level + 1, closing, done});
      continue;
    }
    if (done >= 0) progress(done);
  }
}
