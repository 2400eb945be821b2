// The XML reader and writer: what trees lines give (with the reader's forgiving rules), the
// declarations, the entities, the lines a tree gives back, and hostile documents.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "components/xml/AXmlParser.h"
#include "platform/files/files.h"
#include "tests/harness/fuzz.h"
#include "tests/harness/harness.h"
#include "tests/harness/proportion.h"

namespace {

// A compact picture of a node list: E:name[attr lines](children), T:"text", C:"cdata",
// M:"comment", P:target[attrs].
std::string dump(const TAXmlNodeList* list) {
  // Walks the list in index order and recurses into each node's children, so each level of nesting
  // adds one pair of parentheses. A node whose type is none of the five cases adds no prefix, only
  // its attributes and children.
  std::string out;
  for (int i = 0; i < list->Count(); ++i) {
    const TAXmlNode* n = list->GetNode(i);
    // The comma goes only between siblings, so an empty list gives an empty string, which the
    // empty-document case expects.
    if (i) out += ',';
    switch (n->Type) {
      case xntElement:
        out += "E:" + n->Name;
        break;
      case xntPI:
        out += "P:" + n->Name;
        break;
      case xntText:
        out += "T:\"" + n->Value + '"';
        break;
      case xntCData:
        out += "C:\"" + n->Value + '"';
        break;
      case xntComment:
        out += "M:\"" + n->Value + '"';
        break;
    }
    // Attribute lines go between brackets in stored order, joined by '|', as they are held,
    // name=value: attributes b=1 and c=2 give [b=1|c=2].
    if (n->Attributes.Count()) {
      out += '[';
      for (int a = 0; a < n->Attributes.Count(); ++a) out += (a ? "|" : "") + n->Attributes[a];
      out += ']';
    }
    // Recursion follows the tree's depth, so pictures of deep documents depend on how deep the
    // reader let the tree grow.
    if (n->ChildNodes->Count()) out += '(' + dump(n->ChildNodes) + ')';
  }
  return out;
}

// Replaces the parser's lines, parses them and returns the picture of the top-level list. A reused
// parser still carries the document-level fields earlier parses set.
std::string parse(TAXmlParser& p, std::initializer_list<std::string> lines) {
  p.SetXml(TAXmlStrings(lines));
  p.ParseXml();
  return dump(p.XmlNodes);
}

// One reader case: a label shown on failure, the input lines, and the expected picture from dump.
struct ReadCase {
  const char* what;
  std::initializer_list<std::string> lines;
  const char* tree;
};

TEST(XmlReader, TreesFromLines) {
  // These pin the reader's forgiving behaviour as it is, losses included: text after an empty
  // element disappears, a name broken across lines swallows the next line's attribute text, and
  // apostrophes quote nothing, so 'x y' splits at the blank.
  const ReadCase cases[] = {
      {"empty document", {}, ""},
      {"element with text", {"<a>hello  world</a>"}, "E:a(T:\"hello world\")"},
      {"text before an empty element is kept", {"<a>x<b/></a>"}, "E:a(T:\"x\",E:b)"},
      {"text after an empty element is lost", {"<a><b/>x</a>"}, "E:a(E:b)"},
      {"start tag broken between quoted values",
       {"<a b=\"1\"", "c=\"2\">t</a>"},
       "E:a[b=1|c=2](T:\"t\")"},
      {"start tag broken after the name runs the name on",
       {"<a", "b=\"1\">t</a>"},
       "E:ab=\"1\"(T:\"t\")"},
      {"lines are joined without a blank", {"<a>x", "y</a>"}, "E:a(T:\"xy\")"},
      {"quoted > stays in the tag and the value", {"<a b=\"x>y\"/>"}, "E:a[b=x>y]"},
      {"unquoted values end at a blank", {"<a b=1 c=2/>"}, "E:a[b=1|c=2]"},
      {"apostrophes are ordinary characters", {"<a b='x y'/>"}, "E:a[b='x|y'=]"},
      {"lone word is an attribute without value", {"<a flag/>"}, "E:a[flag=]"},
      {"blank before the tag end adds no attribute", {"<a b=\"1\" />"}, "E:a[b=1]"},
      {"values are decoded", {"<a b=\"&lt;&amp;\"/>"}, "E:a[b=<&]"},
      {"end tag closes ignoring case", {"<a><b>x</B>y</a>"}, "E:a(E:b(T:\"x\"),T:\"y\")"},
      {"end tag with a blank is unexpected and skips the next token",
       {"<a><b>x</b ><c/></a><d/>"},
       "E:a(E:b(T:\"x\")),E:d"},
      {"unexpected end tag at top level ends the reading", {"</x><a/>"}, ""},
      {"instruction with another target is a sibling node",
       {"<?app go=\"1\"?><a/>"},
       "P:app[go=1],E:a"},
      {"instruction whose target begins with xml leaves no node",
       {"<?xml-stylesheet href=\"s.css\"?><a/>"},
       "E:a"},
      {"comment and CDATA at the top",
       {"<!-- c &amp; d --><![CDATA[ <x> ]]><a/>"},
       "M:\"c & d\",C:\"<x>\",E:a"},
      {"comment inside content", {"<a><!-- note --></a>"}, "E:a(M:\"note\")"},
      {"unterminated tag creates nothing", {"<a b=\"1"}, ""},
      {"text at the top level outside elements is skipped", {"junk<a/>junk"}, "E:a"},
      {"tabs and line breaks inside values are kept", {"<a b=\"x\ty\"/>"}, "E:a[b=x\ty]"},
  };
  // A fresh parser per case keeps declarations and document type from one case out of the next.
  for (const auto& c : cases) {
    TAXmlParser p;
    EXPECT_EQ(parse(p, c.lines), c.tree) << c.what;
  }
}

TEST(XmlReader, DeclarationsAndDocumentType) {
  // One parser for every parse here, so the checks also show which document-level fields a new
  // parse resets and which it keeps.
  TAXmlParser p;
  parse(p, {"<?xml version=\"1.1\" encoding=\"utf-8\" standalone=\"yes\"?>", "<a/>"});
  EXPECT_EQ(p.Version, "1.1");
  EXPECT_EQ(p.Encoding, etUtf8);
  // Version and encoding become fields of their own; only the remaining declaration attributes
  // stay in Attributes, as name=value with the quotes removed.
  EXPECT_EQ(p.Attributes.Lines(), std::vector<std::string>{"standalone=yes"});

  parse(p, {"<?xml version=\"1.0\" encoding=\"KOI8-R\"?><a/>"});
  // etUtf8 is left from the previous parse because KOI8-R is not taken, yet the list of
  // declaration attributes is still emptied.
  EXPECT_EQ(p.Encoding, etUtf8) << "an unknown encoding leaves the last one";
  EXPECT_TRUE(p.Attributes.Lines().empty());

  parse(p, {"<!DOCTYPE note SYSTEM \"note.dtd\">", "<note/>"});
  EXPECT_EQ(p.DtdName, "note");
  EXPECT_EQ(p.DtdFileName, "note.dtd");
  // A SYSTEM identifier fills DtdFileName and adds no declaration nodes.
  EXPECT_EQ(p.DtdNodes->Count(), 0);

  // Declarations of the internal subset may sit on separate lines. Each becomes a DtdNodes entry
  // holding its keyword's type, its name and the rest of the declaration as Value, with quotes
  // kept for entities.
  EXPECT_EQ(parse(p, {"<!DOCTYPE note [", "<!ELEMENT note (to,body)>", "<!ENTITY w \"Writer\">",
                      "]>", "<note>x</note>"}),
            "E:note(T:\"x\")");
  // A subset without SYSTEM empties the file name the previous parse left.
  EXPECT_EQ(p.DtdFileName, "");
  ASSERT_EQ(p.DtdNodes->Count(), 2);
  EXPECT_EQ(p.DtdNodes->GetNode(0)->Type, dntElement);
  EXPECT_EQ(p.DtdNodes->GetNode(0)->Name, "note");
  EXPECT_EQ(p.DtdNodes->GetNode(0)->Value, "(to,body)");
  EXPECT_EQ(p.DtdNodes->GetNode(1)->Type, dntEntity);
  EXPECT_EQ(p.DtdNodes->GetNode(1)->Name, "w");
  EXPECT_EQ(p.DtdNodes->GetNode(1)->Value, "\"Writer\"");
  // The document's own entity is a declaration, never a replacement text.
  EXPECT_EQ(parse(p, {"<!DOCTYPE d [<!ENTITY w \"Writer\">]>", "<d>&w;</d>"}), "E:d(T:\"&\")");

  // A new document without declarations keeps what the last one set.
  parse(p, {"<b/>"});
  // <b/> declares nothing, so these are the earlier parses' values; DtdName still holds the blank
  // that stood between d and '['.
  EXPECT_EQ(p.Version, "1.0");
  EXPECT_EQ(p.DtdName, "d ");
}

TEST(XmlEntities, TableAndCodecs) {
  int filled = 0;
  // EntityNames is indexed by character code, and a non-empty entry names that code. Entry 39 is
  // empty although &apos; below decodes to it, so the decoder knows names beyond this table.
  for (int i = 0; i < 256; ++i) filled += EntityNames[i][0] != 0;
  EXPECT_EQ(filled, 100);
  EXPECT_STREQ(EntityNames[160], "nbsp");
  EXPECT_STREQ(EntityNames[233], "eacute");
  EXPECT_STREQ(EntityNames[255], "yuml");
  EXPECT_STREQ(EntityNames[39], "");

  // Numeric references come out as UTF-8: 233 gives C3 A9 and 0x20AC three bytes. Zero, a
  // surrogate, values past 0x10FFFF and malformed numbers each leave one '&', so the six
  // references give six.
  struct {
    const char* in;
    const char* out;
  } decode[] = {
      {"&lt;&amp;&gt;&quot;", "<&>\""},
      {"caf&eacute;", "caf\xC3\xA9"},
      {"&apos;", "'"},
      {"&#65;&#x41;&#233;&#x20AC;", "AA\xC3\xA9\xE2\x82\xAC"},
      {"&#0;&#xD800;&#1114112;&#12a;&#x;&#;", "&&&&&&"},
      {"&#10;", "\n"},
      {"a & b", "a & b"},
      {"a &amp b;", "a &"},  // ";" within 20 characters: "&amp b;" is one unknown reference
      {"&&amp;;", "&;"},     // leading "&" and trailing ";" are stripped from the name
      {"&;x", "&x"},
      {"x&", "x&"},
      {"&Eacute;&eacute;", "\xC3\x89\xC3\xA9"},
  };
  // The input is streamed on failure so the failing case can be told apart.
  for (const auto& c : decode) EXPECT_EQ(DecodeEntities(c.in), c.out) << c.in;
  // Only <, >, & and the double quote are escaped; the apostrophe and bytes above 127 pass
  // through, so UTF-8 text is written as it stands.
  EXPECT_EQ(EncodeEntities("<a href=\"x\">&'\xC3\xA9"),
            "&lt;a href=&quot;x&quot;&gt;&amp;'\xC3\xA9");
}

TEST(XmlReader, ProgressOfAnEmptyDocumentIsZeroAndHundred) {
  // With no lines set, ParseXml still succeeds and reports the end points 0 and 100. The sum of 2
  // shows the hooks ran twice in all, not that each ran once.
  TAXmlParser p;
  std::vector<int> seen;
  p.OnProgress = [&](QObject*, int v) { seen.push_back(v); };
  int before = 0, after = 0;
  p.BeforeParse = [&](QObject*) { ++before; };
  p.AfterParse = [&](QObject*) { ++after; };
  EXPECT_TRUE(p.ParseXml());
  EXPECT_EQ(seen, (std::vector<int>{0, 100}));
  EXPECT_EQ(before + after, 2);
}

TEST(XmlReader, FindNodeByPath) {
  TAXmlParser p;
  // Root and root differ only in case. The path below finds Root's first item, whose N lookup
  // gives 1, so names and attribute names match ignoring case, and both '/' and '\' separate
  // steps.
  parse(p, {"<Root><x/><Item n=\"1\"/><item n=\"2\"/></Root><root><item n=\"3\"/></root>"});
  TAXmlNode* n = p.FindNodeByPath("/root\\item");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Attributes.Values("N"), "1");
  EXPECT_EQ(p.FindNodeByPath(""), nullptr);
  // A missing step gives null rather than the deepest node matched so far.
  EXPECT_EQ(p.FindNodeByPath("root/none"), nullptr);
  EXPECT_EQ(p.FindNodeByPath("root"), p.XmlNodes->GetNode(0));
}

TEST(XmlNodes, ListOperations) {
  TAXmlParser p;
  TAXmlNodeList* l = p.XmlNodes;
  for (const char* name : {"a", "b", "c", "d", "e"}) l->AddNode(xntElement, name);
  l->GetNode(0)->ChildNodes->AddNode(xntText, "")->Value = "t";
  EXPECT_EQ(l->GetNode(0)->GetFirstChild()->GetParent(), l->GetNode(0));
  EXPECT_EQ(l->GetNode(2)->GetNext()->Name, "d");
  EXPECT_EQ(l->GetNode(0)->GetPrev(), nullptr);
  // Indexes outside 0..Count-1 give null rather than failing.
  EXPECT_EQ(l->GetNode(-1), nullptr);
  EXPECT_EQ(l->GetNode(5), nullptr);
  // InsertNode shifts later nodes up one; an index past the end appends, as z shows.
  l->InsertNode(1, xntComment, "");
  l->InsertNode(99, xntElement, "z");
  EXPECT_EQ(dump(l), "E:a(T:\"t\"),M:\"\",E:b,E:c,E:d,E:e,E:z");
  l->MoveNode(0, 6);
  l->MoveNode(0, 7);  // out of range: nothing
  // Trace: after the inserts the list is a,M,b,c,d,e,z. MoveNode(0,6) gives M,b,c,d,e,z,a, and 7
  // is past the last index. Deleting index 1 removes b, 42 is ignored, and deleting node 0 removes
  // M, leaving c,d,e,z,a.
  l->DeleteNode(1);
  l->DeleteNode(42);
  l->DeleteNode(l->GetNode(0));
  EXPECT_EQ(dump(l), "E:c,E:d,E:e,E:z,E:a(T:\"t\")");
  // SetNode hands the old node to the caller.
  TAXmlNode* old = l->GetNode(0);
  // Built against this list with the name n and its type set by hand. SetNode returns ownership of
  // the replaced c to the test, which deletes it only after the out-of-range SetNode is ignored.
  TAXmlNode* fresh = new TAXmlNode(l, "n", nullptr);
  fresh->Type = xntElement;
  l->SetNode(0, fresh);
  l->SetNode(9, old);  // ignored
  delete old;
  EXPECT_EQ(dump(l), "E:n,E:d,E:e,E:z,E:a(T:\"t\")");
  l->Clear();
  EXPECT_EQ(l->Count(), 0);

  // Declaration nodes take a type, name and value; deleting index 0 shifts the entity into its
  // place.
  p.DtdNodes->AddNode(dntElement, "a", "b");
  p.DtdNodes->AddNode(dntEntity, "c", "d");
  p.DtdNodes->DeleteNode(0);
  ASSERT_EQ(p.DtdNodes->Count(), 1);
  EXPECT_EQ(p.DtdNodes->GetNode(0)->Name, "c");
}

// One writer case: a label, a function that fills a fresh parser, and every expected line,
// declaration included.
struct BuildCase {
  const char* what;
  std::function<void(TAXmlParser&)> fill;
  std::vector<std::string> lines;
};

TEST(XmlWriter, LinesOfTrees) {
  // A fresh parser declares version 1.0 and ISO-8859-1. Children are indented three blanks a
  // level, an element holding a single text child stays on one line, and several text children get
  // a line each.
  const BuildCase cases[] = {
      {"new parser", [](TAXmlParser&) {}, {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"}},
      {"element with element child holding text",
       [](TAXmlParser& p) {
         auto* a = p.XmlNodes->AddNode(xntElement, "a");
         auto* b = a->ChildNodes->AddNode(xntElement, "b");
         b->ChildNodes->AddNode(xntText, "")->Value = "x<y";
       },
       {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<a>", "   <b>x&lt;y</b>", "</a>"}},
      {"two text children",
       [](TAXmlParser& p) {
         auto* a = p.XmlNodes->AddNode(xntElement, "a");
         a->ChildNodes->AddNode(xntText, "")->Value = "one";
         a->ChildNodes->AddNode(xntText, "")->Value = "two";
       },
       {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<a>", "   one", "   two", "</a>"}},
      {"empty element with attributes, CDATA unchanged, comment encoded",
       [](TAXmlParser& p) {
         // The quote in b's value is escaped inside double quotes. The CDATA keeps its '<' raw,
         // while the comment's text is encoded and padded with a blank on each side.
         const TAXmlStrings attributes{"a=1", "b=x\"y"};
         p.XmlNodes->AddNode(xntElement, "e", &attributes);
         p.XmlNodes->AddNode(xntCData, "")->Value = "<raw>";
         p.XmlNodes->AddNode(xntComment, "")->Value = "a<b";
         auto* c = p.XmlNodes->AddNode(xntElement, "c");
         c->ChildNodes->AddNode(xntCData, "")->Value = "1<2";
         const TAXmlStrings target{"x=1"};
         p.XmlNodes->AddNode(xntPI, "go", &target);
       },
       {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<e a=\"1\" b=\"x&quot;y\"/>",
        "<![CDATA[<raw>]]>", "<!-- a&lt;b -->", "<c><![CDATA[1<2]]></c>", "<?go x=\"1\"?>"}},
      {"declaration attributes and a system document type",
       [](TAXmlParser& p) {
         // The trailing blank that a read leaves in DtdName still yields a single blank before
         // SYSTEM.
         p.Encoding = etUtf8;
         p.Attributes.Add("standalone=yes");
         p.DtdName = "note ";
         p.DtdFileName = "note.dtd";
       },
       {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>",
        "<!DOCTYPE note SYSTEM \"note.dtd\">"}},
      {"internal subset",
       [](TAXmlParser& p) {
         // Once declaration nodes exist, the internal subset is written, each declaration
         // indented, and the file name is left out.
         p.DtdName = "note";
         p.DtdFileName = "ignored.dtd";
         p.DtdNodes->AddNode(dntElement, "note", "(to)");
         p.DtdNodes->AddNode(dntAttList, "note", "id CDATA #IMPLIED");
       },
       {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "<!DOCTYPE note [",
        "   <!ELEMENT note (to)>", "   <!ATTLIST note id CDATA #IMPLIED>", "]>"}},
  };
  for (const auto& c : cases) {
    TAXmlParser p;
    c.fill(p);
    // The second build must give the same lines, so BuildXml replaces Xml rather than appending to
    // it.
    p.BuildXml();
    EXPECT_EQ(p.Xml.Lines(), c.lines) << c.what;
    p.BuildXml();
    EXPECT_EQ(p.Xml.Lines(), c.lines) << c.what << " (built twice)";
  }
}

TEST(XmlWriter, ProgressPerTopLevelNode) {
  TAXmlParser p;
  for (int i = 0; i < 4; ++i) p.XmlNodes->AddNode(xntElement, "n");
  std::vector<int> seen;
  p.OnProgress = [&](QObject*, int v) { seen.push_back(v); };
  p.BuildXml();
  // Four top-level nodes: 10 first, then 25, 50, 75 and 100 as each node in turn is written (100 /
  // 4 = 25 a node), and a last 100 at the end.
  EXPECT_EQ(seen, (std::vector<int>{10, 25, 50, 75, 100, 100}));
}

TEST(XmlWriter, WhatItWritesReadsBackToTheSameTree) {
  TAXmlParser p;
  const std::string tree = parse(
      p, {"<?xml version=\"1.0\"?>",
          "<language codepage=\"de\"><parameters><item name=\"A&amp;B\" value=\"x &quot;y&quot; "
          "&lt;z&gt;\"/></parameters>",
          "<application name=\"app\"><form name=\"F\" caption=\"Grüße\"><hint>Tip &amp; more</hint>"
          "<controls><control class=\"QLabel\" name=\"L\"/><!-- c --><![CDATA[a<b]]></controls>",
          "</form></application><?pi x=\"1\"?></language>"});
  // A non-empty picture shows the mixed document was read. Reading the written lines back must
  // give the same picture, and writing that again the same lines.
  ASSERT_NE(tree, "");
  p.BuildXml();
  const std::vector<std::string> built = p.Xml.Lines();
  TAXmlParser q;
  q.SetXml(p.Xml);
  q.ParseXml();
  EXPECT_EQ(dump(q.XmlNodes), tree);
  q.BuildXml();
  EXPECT_EQ(q.Xml.Lines(), built);
}

TEST(XmlWriter, LineBreaksInValuesSurviveTheLineReader) {
  TAXmlParser p;
  const TAXmlStrings attributes{"caption=one\r\ntwo\tthree"};
  auto* e = p.XmlNodes->AddNode(xntElement, "e", &attributes);
  e->ChildNodes->AddNode(xntText, "")->Value = "first\nsecond";
  p.BuildXml();
  // CR, LF and tab become numeric references, so no value breaks the written line; reading decodes
  // them back.
  EXPECT_EQ(p.Xml[1], "<e caption=\"one&#13;&#10;two&#9;three\">first&#10;second</e>");
  TAXmlParser q;
  q.SetXml(p.Xml);
  q.ParseXml();
  EXPECT_EQ(dump(q.XmlNodes), "E:e[caption=one\r\ntwo\tthree](T:\"first\nsecond\")");
}

TEST(XmlFiles, LoadSaveAndFailures) {
  kvtest::Stage stage;
  const std::string file = stage.dir() + "/doc.xml";
  TAXmlParser p;
  // A missing file and a missing folder both fail with a message, the first one naming the file.
  EXPECT_FALSE(p.LoadFromFile(stage.dir() + "/missing.xml"));
  EXPECT_NE(p.LastError().find("missing.xml"), std::string::npos);
  EXPECT_FALSE(p.SaveToFile(stage.dir() + "/no/such/folder/doc.xml"));
  EXPECT_FALSE(p.LastError().empty());

  p.XmlNodes->AddNode(xntElement, "a")->ChildNodes->AddNode(xntText, "")->Value = "é";
  p.BuildXml();
  ASSERT_TRUE(p.SaveToFile(file));
  EXPECT_TRUE(p.LastError().empty());
  std::string bytes;
  ASSERT_TRUE(platform::readFile(file, bytes));
  // Every saved line ends in CR LF, the last one too. é goes out as its own bytes, not as a
  // reference, even under the ISO-8859-1 declaration.
  EXPECT_EQ(bytes, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<a>é</a>\r\n");
  TAXmlParser q;
  ASSERT_TRUE(q.LoadFromFile(file));
  EXPECT_EQ(dump(q.XmlNodes), "E:a(T:\"é\")");

  std::stringstream s;
  // A save to a stream and a load from it give the same tree as the file round did.
  ASSERT_TRUE(q.SaveToStream(s));
  TAXmlParser r;
  ASSERT_TRUE(r.LoadFromStream(s));
  EXPECT_EQ(dump(r.XmlNodes), "E:a(T:\"é\")");
}

TEST(XmlReader, HostileDocumentsStayBounded) {
  // Deep nesting: read, written and freed without exhausting the stack.
  std::string deep;
  // 50,000 start tags and no end tags.
  for (int i = 0; i < 50000; ++i) deep += "<a>";
  TAXmlParser p;
  p.SetXml(TAXmlStrings{deep});
  p.ParseXml();
  int depth = 0;
  // Follows first children from the top. The chain stays within kMaxXmlDepth + 1, so the recursive
  // writer and dump stay bounded.
  for (TAXmlNode* n = p.XmlNodes->GetFirstNode(); n; n = n->GetFirstChild()) ++depth;
  EXPECT_LE(depth, kMaxXmlDepth + 1);
  p.BuildXml();

  // Entity-looking text never grows: the document cannot define replacements.
  std::string lol = "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><l>";
  // b would be four a's of 10 characters each, 40 characters. Each &b; instead decodes to a single
  // '&', like any unknown reference, so 1000 references give 1000 characters.
  for (int i = 0; i < 1000; ++i) lol += "&b;";
  lol += "</l>";
  p.SetXml(TAXmlStrings{lol});
  p.ParseXml();
  ASSERT_NE(p.XmlNodes->GetFirstNode(), nullptr);
  EXPECT_EQ(p.XmlNodes->GetFirstNode()->GetFirstChild()->Value, std::string(1000, '&'));

  // Unterminated constructs and stray bytes end quietly.
  for (const std::string& s :
       {std::string("<a b=\"") + std::string(100000, 'x'), std::string("<![CDATA[") + "\xff\xfe",
        std::string("<!--"), std::string("<?"), std::string("<!DOCTYPE x [ <!ELEMENT"),
        std::string(5000, '<'), std::string(5000, '&')}) {
    // Each text is given twice, as two lines, so the unterminated construct also runs across the
    // line join; ParseXml must still return true.
    p.SetXml(TAXmlStrings{s, s});
    EXPECT_TRUE(p.ParseXml());
  }
}

TEST(XmlReader, ATagOfManyAttributesIsReadAndWrittenInOnePass) {
  // 300,000 attributes in one tag: the old reader copied the rest of the tag for each one
  // and the writer looked each value up by name, minutes for this size either way.
  constexpr int kCount = 300000;
  // kCount - 2 distinct attributes here plus the two added after the loop give exactly kCount.
  std::string tag = "<big";
  for (int i = 0; i < kCount - 2; ++i)
    tag += " a" + std::to_string(i) + "=\"v" + std::to_string(i) + '"';
  tag += " A7=\"later\" plain=unquoted/>";  // a second a7 in other case, an unquoted value
  TAXmlParser p;
  p.SetXml(TAXmlStrings{tag});
  p.ParseXml();
  const TAXmlNode* big = p.XmlNodes->GetFirstNode();
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(big->Attributes.Count(), kCount);
  EXPECT_EQ(big->Attributes[0], "a0=v0");
  EXPECT_EQ(big->Attributes[kCount - 2], "A7=later");
  EXPECT_EQ(big->Attributes[kCount - 1], "plain=unquoted");

  p.BuildXml();
  // One line for the declaration and one for the empty element, so all the attributes share a
  // single line.
  ASSERT_EQ(p.Xml.Count(), 2);
  const std::string& line = p.Xml.Lines()[1];
  // The first attribute of a name gives the value of every line of that name.
  EXPECT_NE(line.find(" a7=\"v7\""), std::string::npos);
  // A7 is written with v7, which is a7's value, so the writer's lookup by name ignores case. The
  // unquoted value gets quotes.
  EXPECT_NE(line.find(" A7=\"v7\" plain=\"unquoted\"/>"), std::string::npos);
  EXPECT_EQ(line.find("later"), std::string::npos);

  TAXmlParser q;
  q.SetXml(p.Xml);
  q.ParseXml();
  ASSERT_NE(q.XmlNodes->GetFirstNode(), nullptr);
  // Read again, A7 still counts as an attribute of its own, so the count is unchanged.
  EXPECT_EQ(q.XmlNodes->GetFirstNode()->Attributes.Count(), kCount);
}

TEST(XmlWriter, AttributesNamedToCollideAreWrittenInProportion) {
  // One element of 2,000 and of 20,000 attributes whose names share one standard string
  // hash: the writer's index of names took 333 times as long for ten times the names.
  kvtest::ExpectCollidingNamesInProportion(
      "one element's attributes", 2000, [](const std::vector<std::string>& names) {
        // Each call builds one element from the given names and checks that the last one is
        // written with its value.
        TAXmlParser p;
        TAXmlNode* e = p.XmlNodes->AddNode(xntElement, "e");
        for (const std::string& name : names) e->Attributes.Add(name + "=v");
        p.BuildXml();
        ASSERT_EQ(p.Xml.Count(), 2);
        EXPECT_NE(p.Xml.Lines()[1].find(names.back() + "=\"v\""), std::string::npos);
      });
}

TEST(XmlWriter, ADeepDocumentIsWrittenSoThatItReadsBack) {
  // 100,000 levels (700 KB): read flat past the depth limit, then written. Indented by
  // level, the old writer made 77 MB of it, more than the reader takes.
  constexpr int kDepth = 100000;
  std::string doc;
  // Seven bytes a level, <a> plus </a>, so 700,000 bytes for 100,000 levels.
  doc.reserve(7 * kDepth);
  for (int i = 0; i < kDepth; ++i) doc += "<a>";
  for (int i = 0; i < kDepth; ++i) doc += "</a>";
  kvtest::Stage stage;
  const std::string file = stage.dir() + "/deep.xml";
  TAXmlParser p;
  p.SetXml(TAXmlStrings{doc});
  p.ParseXml();
  // The picture is taken after the read, in whatever shape the depth limit gave the tree, and the
  // file read back must give the same.
  const std::string tree = dump(p.XmlNodes);
  p.BuildXml();
  ASSERT_TRUE(p.SaveToFile(file));
  std::string written;
  ASSERT_TRUE(platform::readFile(file, written));
  // Fewer than 20 bytes written per byte read, where indenting by level would grow with the square
  // of the depth.
  EXPECT_LT(written.size(), 20 * doc.size());

  TAXmlParser q;
  ASSERT_TRUE(q.LoadFromFile(file)) << q.LastError();
  EXPECT_EQ(dump(q.XmlNodes), tree);
}

TEST(XmlReader, ADocumentOfMillionsOfTinyTagsIsRefusedWithinASmallMultipleOfItsSize) {
  // 8 MB of "<a/>": two million nodes would take some 400 MB; the reader counts the
  // constructs first and refuses, holding little more than the document and its tokens.
  constexpr std::size_t kBytes = 8u << 20;
  // Four bytes a tag, so 8,388,608 / 4 = 2,097,152 tags.
  std::string doc;
  doc.reserve(kBytes);
  while (doc.size() < kBytes) doc += "<a/>";
  TAXmlParser p;
  p.SetXml(TAXmlStrings{doc});
  // The source string is freed before the peak is reset, so the peak counts what parsing allocates
  // beyond the lines p already holds.
  doc.clear();
  doc.shrink_to_fit();
  kvtest::ResetHeapPeak();
  EXPECT_FALSE(p.ParseXml());
  // Where the heap cannot be watched, only the refusal and its message are checked.
  if (kvtest::HeapWatchAvailable()) {
    EXPECT_LT(kvtest::HeapPeakSinceReset(), 6 * kBytes);
  }
  EXPECT_NE(p.LastError().find("too complex"), std::string::npos) << p.LastError();
  // A refused document leaves no partial tree.
  EXPECT_EQ(p.XmlNodes->Count(), 0);

  // A document of the same size with constructs of a realistic length is read.
  std::string profile = "<language>";
  // Each control tag takes some 65 bytes against the four of <a/>, so this document is accepted
  // with about 129,000 children.
  while (profile.size() < kBytes)
    profile += "<control name=\"Label" + std::to_string(profile.size()) +
               "\" class=\"QLabel\" caption=\"A caption\"/>";
  profile += "</language>";
  p.SetXml(TAXmlStrings{profile});
  kvtest::ResetHeapPeak();
  EXPECT_TRUE(p.ParseXml()) << p.LastError();
  if (kvtest::HeapWatchAvailable()) {
    EXPECT_LT(kvtest::HeapPeakSinceReset(), 12 * profile.size());
  }
  ASSERT_EQ(p.XmlNodes->Count(), 1);
  EXPECT_GT(p.XmlNodes->GetFirstNode()->ChildNodes->Count(), 100000);
}

TEST(XmlReader, AnInternalSubsetOfManyDeclarationsIsReadInOnePass) {
  // 60,000 declarations (1.5 MB), on one line and one a line, and what the writer makes of
  // them: the reader copied the rest of the subset for each declaration, minutes at this size.
  constexpr int kCount = 60000;
  std::string oneLine = "<!DOCTYPE doc [", perLine = "<!DOCTYPE doc [\n";
  for (int i = 0; i < kCount; ++i) {
    // Odd indexes give ELEMENT and even ones a lowercase entity keyword, so node 0 is an entity
    // and node 59,999 an element. Reading the lowercase one as dntEntity shows keywords are
    // matched ignoring case.
    const std::string decl = i % 2 ? "<!ELEMENT e" + std::to_string(i) + " (#PCDATA)>"
                                   : "<!entity n" + std::to_string(i) + " \"v\">";
    oneLine += decl;
    perLine += "  " + decl + "\n";
  }
  oneLine += "]><doc/>";
  perLine += "]>\n<doc/>\n";
  TAXmlParser written;
  // Three passes in order: the single line, one declaration a line, and then the writer's output
  // of the second pass, which that pass stores in written. The null entry therefore has to come
  // last.
  for (const std::string* doc : std::vector<const std::string*>{&oneLine, &perLine, nullptr}) {
    TAXmlParser p;
    std::string what = "the writer's output";
    if (doc) {
      p.Xml.SetText(*doc);
      what = doc == &oneLine ? "one line" : "one declaration a line";
    } else {
      p.SetXml(written.Xml);
    }
    SCOPED_TRACE(what);
    // All three passes are bounded by the size of the single-line text, so the written form may
    // not cost much more than that.
    kvtest::ExpectBoundedWork(what, oneLine.size(), [&] { EXPECT_TRUE(p.ParseXml()); });
    ASSERT_EQ(p.DtdNodes->Count(), kCount);
    EXPECT_EQ(p.DtdNodes->GetNode(0)->Type, dntEntity);
    EXPECT_EQ(p.DtdNodes->GetNode(0)->Name, "n0");
    EXPECT_EQ(p.DtdNodes->GetNode(0)->Value, "\"v\"");
    EXPECT_EQ(p.DtdNodes->GetNode(kCount - 1)->Type, dntElement);
    EXPECT_EQ(p.DtdNodes->GetNode(kCount - 1)->Name, "e" + std::to_string(kCount - 1));
    EXPECT_EQ(p.DtdNodes->GetNode(kCount - 1)->Value, "(#PCDATA)");
    if (doc == &perLine) {
      p.BuildXml();
      written.SetXml(p.Xml);
    }
  }

  // Declarations of a few bytes each: every one becomes a node, and the tree budget counts
  // them like the nodes of the element tree.
  std::string tiny = "<!DOCTYPE d [";
  while (tiny.size() < (4u << 20)) tiny += "<!ELEMENT a>";
  // Twelve bytes a declaration, about 4,194,304 / 12 = 349,525 nodes.
  tiny += "]><d/>";
  TAXmlParser p;
  p.SetXml(TAXmlStrings{tiny});
  kvtest::FuzzLimits limits;
  limits.heapPerByte = 400;  // as the fuzz target allows for a tree
  // Only work and heap are checked; whether ParseXml accepts or refuses this many declarations is
  // left open.
  kvtest::ExpectBoundedWork(
      "tiny declarations", tiny.size(), [&] { p.ParseXml(); }, limits);
}

}  // namespace
