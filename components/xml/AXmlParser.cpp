/*
 * Drives parsing and building of an XML document. Loading reads the bytes into Xml. ParseXml then
 * clears the node tree and fills it through TAXmlReader, while BuildXml clears Xml and fills it
 * again through TAXmlWriter. Each run fires its before and after events around it and reports
 * progress capped at 100. Failures leave their text in lastError_, which parsing, loading and
 * saving clear first.
 */
#include "components/xml/AXmlParser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>

#include "components/xml/AXmlReader.h"
#include "components/xml/AXmlWriter.h"
#include "components/xml/detail/XmlText.h"
#include "platform/core/texttrim.h"
#include "platform/files/files.h"

using namespace xml_detail;

const char* const EncodingNames[13] = {
    "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5",
    "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9", "ISO-8859-10",
    "US-ASCII",   "UTF-8",      "UTF-16",
};

TAXmlParser::TAXmlParser(QObject* Owner)
    : QObject(Owner), XmlNodes(new TAXmlNodeList(nullptr)), DtdNodes(new TADtdNodeList) {}

TAXmlParser::~TAXmlParser() {
  delete XmlNodes;
  delete DtdNodes;
}

void TAXmlParser::fire(const TNotifyEvent& e) {
  if (e) e(this);
}

void TAXmlParser::progress(int percent) {
  if (OnProgress) OnProgress(this, std::min(percent, 100));
}

std::string TAXmlParser::GetEncodingText() const {
  // Values past etUtf16 have no name and give an empty text.
  return Encoding <= etUtf16 ? EncodingNames[Encoding] : std::string();
}

bool TAXmlParser::ParseXml() {
  XmlNodes->Clear();
  lastError_.clear();
  fire(BeforeParse);
  progress(0);
  TAXmlReader reader(*this, [this](int percent) { progress(percent); });
  const bool read = reader.Read();
  // The error is stored before AfterParse fires, so handlers of that event can read it.
  lastError_ = reader.Error();
  progress(100);
  fire(AfterParse);
  return read;
}

void TAXmlParser::BuildXml() {
  Xml.Clear();
  fire(BeforeBuild);
  TAXmlWriter(*this, [this](int percent) { progress(percent); }).Write();
  progress(100);
  fire(AfterBuild);
}

bool TAXmlParser::LoadFromFile(const std::string& FileName) {
  lastError_.clear();
  std::ifstream in(FileName, std::ios::binary);
  if (!in) {
    lastError_ = "Cannot open file \"" + FileName + "\". " + std::strerror(errno);
    return false;
  }
  return LoadFromStream(in);
}

bool TAXmlParser::LoadFromStream(std::istream& Stream) {
  lastError_.clear();
  std::string data;
  char buffer[65536];
  while (Stream) {
    Stream.read(buffer, sizeof buffer);
    data.append(buffer, std::size_t(Stream.gcount()));
    // Checked after each 64 KiB block, so reading stops at most one block past the limit.
    if (data.size() > kMaxXmlBytes) {
      lastError_ = "Document too large";
      return false;
    }
  }
  // Only bad() counts as failure. The last short read at end of file sets failbit, which is
  // normal.
  if (Stream.bad()) {
    lastError_ = "Stream read error";
    return false;
  }
  Xml.SetText(data);
  return ParseXml();
}

bool TAXmlParser::SaveToFile(const std::string& FileName) {
  lastError_.clear();
  if (!platform::writeFileAtomic(FileName, Xml.Text())) {
    lastError_ = "Cannot create file \"" + FileName + "\". " + std::strerror(errno);
    return false;
  }
  return true;
}

bool TAXmlParser::SaveToStream(std::ostream& Stream) {
  lastError_.clear();
  const std::string text = Xml.Text();
  Stream.write(text.data(), std::streamsize(text.size()));
  if (!Stream) {
    lastError_ = "Stream write error";
    return false;
  }
  return true;
}

// Segments split at '/' or, if the path has none, at '\'; leading separators are trimmed at each
// level. The search is depth-first: for "a/b" on [a(c), a(b)], the first a yields no b, so the b
// under the second a is returned.
TAXmlNode* TAXmlParser::FindNodeByPath(const std::string& Path, TAXmlNodeList* List) const {
  if (!List) List = XmlNodes;
  const std::string path = platform::TrimLeftChars(Path, "/\\");
  if (path.empty()) return nullptr;
  std::size_t sep = path.find('/');
  if (sep == std::string::npos) sep = path.find('\\');
  const std::string segment = path.substr(0, sep);
  const std::string rest = sep == std::string::npos ? std::string() : path.substr(sep + 1);
  for (int i = 0; i < List->Count(); ++i) {
    TAXmlNode* node = List->GetNode(i);
    if (!sameText(node->Name, segment)) continue;
    if (rest.empty()) return node;
    if (TAXmlNode* found = FindNodeByPath(rest, node->ChildNodes)) return found;
  }
  return nullptr;
}
