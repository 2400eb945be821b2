// The XML reader and writer under generated and mutated documents, with time and heap per
// input bounded.
#include <gtest/gtest.h>

#include "tests/harness/fuzz.h"

int FuzzXmlReader(const uint8_t* data, size_t size);

TEST(XmlFuzz, Documents) {
  using kvtest::FuzzText;
  kvtest::FuzzLimits limits;
  limits.heapPerByte = 400;  // a node of the tree costs a few hundred bytes
  // Each input is read, written and read back: three passes, the second over a text many
  // times the input's size (a line for each element). A deep chain of 350,000 elements in
  // 1 MB took 8-17 s of processor time on a loaded machine; a cost growing with the square of
  // the input takes minutes there, far beyond this.
  limits.msPerKiB = 25;
  kvtest::RunFuzzTarget(
      FuzzXmlReader,
      {FuzzText("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                "<!DOCTYPE note [<!ELEMENT note (to,body)><!ENTITY w \"x\">]>\n"
                "<language codepage=\"de\"><item name=\"A&amp;B\" value=\"x &lt;y&gt;\"/>\n"
                "<form name=\"F\"><hint>Tip &eacute; &#233;</hint><!-- c --><![CDATA[a<b]]>"
                "<?pi x=\"1\"?></form></language>\n"),
       FuzzText("<a b=1 c=\"2\" d><e>text</E></a>"),
       // A long internal subset, one declaration a line.
       FuzzText("<!DOCTYPE d [\n" +
                [] {
                  std::string s;
                  for (int i = 0; i < 400; ++i) s += " <!ELEMENT e" + std::to_string(i) + " ANY>\n";
                  return s;
                }() +
                "]>\n<d/>")},
      {"<",          ">",
       "/>",         "</",
       "\"",         "=",
       "&amp;",      "&#",
       "<![CDATA[",  "]]>",
       "<!--",       "-->",
       "<?",         "?>",
       "<!DOCTYPE ", "[",
       "]",          "<a>",
       "<a/>",       " a=\"v\"",
       "\r\n",       "<!ELEMENT e ANY>"},
      20000, 6101, limits);
}
