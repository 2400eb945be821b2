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
  kvtest::RunFuzzTarget(FuzzLanguageProfile, {FuzzText(binary), FuzzText(xml)},
                        {"<?xml version=\"1.0\"?>", "<control ", "name=\"Label1\"",
                         " caption=", "\"", "/>", "<form name=\"FuzzForm\">", "\x01",
                         "\xff\xff\xff\xff", std::string(4, '\0'), "Label1", "&amp;"},
                        2000, 6104, limits);
}
