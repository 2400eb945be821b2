// Documents of any content through the reader, then the writer, and what it wrote through
// the reader again.
#include <sstream>

#include "components/xml/AXmlParser.h"
#include "tests/harness/fuzz_check.h"

int FuzzXmlReader(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  TAXmlParser p;
  if (!p.LoadFromStream(in)) {
    kvtest::FuzzCheck(!p.LastError().empty() && p.XmlNodes->Count() == 0, "refused whole");
    return 0;
  }
  p.BuildXml();
  const std::string written = p.Xml.Text();
  // Per byte read at most a line of bounded indentation and entity-encoded text.
  kvtest::FuzzCheck(written.size() <= 80 * size + 4096, "written size bounded");
  std::istringstream back(written);
  TAXmlParser q;
  kvtest::FuzzCheck(q.LoadFromStream(back), "what was written reads back");
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzXmlReader(data, size);
}
#endif
