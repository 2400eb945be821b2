// Binary and XML language profiles under generated and mutated files, with time and heap
// per input bounded.
#include <gtest/gtest.h>

#include "tests/harness/fuzz.h"

int FuzzLanguageProfile(const uint8_t* data, size_t size);
std::string LanguageProfileSeed(bool xml);

TEST(LanguageFuzz, BinaryAndXmlProfiles) {
  using kvtest::FuzzText;
  const std::string binary = LanguageProfileSeed(false), xml = LanguageProfileSeed(true);
  ASSERT_FALSE(binary.empty());
  ASSERT_EQ(xml.rfind("<?xml", 0), 0u);
  kvtest::FuzzLimits limits;
  limits.heapPerByte = 400;  // an XML profile is a tree of nodes
  // The XML profile again behind a long internal DTD subset.
  std::string dtd = "<!DOCTYPE language [\n";
  for (int i = 0; i < 300; ++i) dtd += " <!ELEMENT e" + std::to_string(i) + " ANY>\n";
  const std::string withDtd =
      xml.substr(0, xml.find('\n') + 1) + dtd + "]>\n" + xml.substr(xml.find('\n') + 1);
  kvtest::RunFuzzTarget(FuzzLanguageProfile, {FuzzText(binary), FuzzText(xml), FuzzText(withDtd)},
                        {"<?xml version=\"1.0\"?>", "<control ", "name=\"Label1\"",
                         " caption=", "\"", "/>", "<form name=\"FuzzForm\">", "\x01",
                         "\xff\xff\xff\xff", std::string(4, '\0'), "Label1", "&amp;"},
                        2000, 6104, limits);
}
