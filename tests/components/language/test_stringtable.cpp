// The string table: its sorted lines, the two lookups (the converting GetValue and the plain
// name lookup the windows use), the escapes, and the safe filling of language texts.
#include <gtest/gtest.h>

#include "components/language/AStringTable.h"

namespace {

// GetValue converts the escapes and honours ShowFieldOnError. Values returns the stored text, and
// an empty one for a missing key.
enum class Lookup { GetValue, Values };

struct LookupCase {
  const char* what;
  QStringList lines;
  QString key;
  bool showFieldOnError;
  Lookup lookup;
  QString expected;
};

TEST(StringTable, LookupCases) {
  // A single backslash, joined into lines so the table sees escape sequences as plain characters,
  // not as C++ escapes.
  const QString bs = QStringLiteral("\\");
  const LookupCase cases[] = {
      {"key matches without regard to case",
       {"MSG_TIMEOUT=The server has timed out"},
       "msg_timeout",
       false,
       Lookup::GetValue,
       "The server has timed out"},
      {"plain lookup ignores case too",
       {"MSG_TIMEOUT=The server has timed out"},
       "Msg_TimeOut",
       false,
       Lookup::Values,
       "The server has timed out"},
      {"further = belong to the value", {"EQ=a=b=c"}, "EQ", false, Lookup::GetValue, "a=b=c"},
      {"missing key gives empty text", {"A=1"}, "B", false, Lookup::GetValue, ""},
      {"missing key gives the key with ShowFieldOnError",
       {"A=1"},
       "B",
       true,
       Lookup::GetValue,
       "B"},
      {"plain lookup never gives the key", {"A=1"}, "B", true, Lookup::Values, ""},
      {"a line without = never matches", {"NOEQUAL"}, "NOEQUAL", false, Lookup::GetValue, ""},
      {"a line without = never matches the plain lookup",
       {"NOEQUAL"},
       "NOEQUAL",
       false,
       Lookup::Values,
       ""},
      {"key is the whole text before =", {"AB=1"}, "A", false, Lookup::GetValue, ""},
      {"empty value is found as empty", {"E=", "F=x"}, "E", true, Lookup::GetValue, ""},
      {"backslash t gives a tab", {"T=a" + bs + "tb"}, "T", false, Lookup::GetValue, "a\tb"},
      {"backslash n and r give line feed and return",
       {"N=a" + bs + "n" + bs + "rb"},
       "N",
       false,
       Lookup::GetValue,
       "a\n\rb"},
      {"a trailing backslash stays", {"B=ab" + bs}, "B", false, Lookup::GetValue, "ab" + bs},
      {"a backslash before another letter disappears",
       {"X=" + bs + "x" + bs + "%d"},
       "X",
       false,
       Lookup::GetValue,
       "x%d"},
      {"a doubled backslash vanishes inside the text",
       {"D=a" + bs + bs + "b"},
       "D",
       false,
       Lookup::GetValue,
       "ab"},
      {"a doubled backslash at the end leaves one",
       {"D=a" + bs + bs},
       "D",
       false,
       Lookup::GetValue,
       "a" + bs},
      {"two backslashes and n give a line feed",
       {"D=a" + bs + bs + "nb"},
       "D",
       false,
       Lookup::GetValue,
       "a\nb"},
      {"the plain lookup does not convert",
       {"N=a" + bs + "nb"},
       "N",
       false,
       Lookup::Values,
       "a" + bs + "nb"},
  };
  for (const LookupCase& c : cases) {
    // A fresh table for each case, so neither lines nor ShowFieldOnError carry over to the next
    // case.
    TAStringTable table;
    table.ShowFieldOnError = c.showFieldOnError;
    table.SetStrings(c.lines);
    const QString got = c.lookup == Lookup::GetValue ? table.GetValue(c.key) : table.Values(c.key);
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(StringTable, LinesStaySortedAndCaseInsensitiveDuplicatesAreDropped) {
  TAStringTable table;
  // Sorting ignores case: alpha, beta, Mid, NOEQUAL, ZETA. "ALPHA=A" equals "alpha=a" without
  // regard to case and is dropped.
  QStringList source = {"ZETA=z", "alpha=a", "Mid=m", "ALPHA=A", "beta=b", "NOEQUAL"};
  table.SetStrings(source);
  EXPECT_EQ(table.Data(), (QStringList{"alpha=a", "beta=b", "Mid=m", "NOEQUAL", "ZETA=z"}));
  // The table keeps its own copy.
  source.clear();
  EXPECT_EQ(table.Count(), 5);
  // Add puts the line in its sorted place, so "aaa=1" comes first.
  table.Add("aaa=1");
  table.Add("MID=M");  // equal to "Mid=m" without regard to case
  EXPECT_EQ(table.Data().first(), "aaa=1");
  EXPECT_EQ(table.Count(), 6);
  EXPECT_EQ(table.Values("mid"), "m");
  // Lines that differ only in their value are both kept; the first in order answers.
  table.SetStrings({"K=2", "k=1"});
  EXPECT_EQ(table.Count(), 2);
  EXPECT_EQ(table.Values("K"), "1");
}

TEST(StringTable, FormatTextFillsOnlyMatchingSpecifiers) {
  struct Case {
    const char* what;
    QString text;
    QVariantList args;
    QString expected;
  };
  // Only %d with a number and %s with a text are filled, each from the next argument, and %%
  // becomes % even without arguments. A specifier that is not filled stays as it is.
  const Case cases[] = {
      {"number", "not synchronized for %d hours", {12}, "not synchronized for 12 hours"},
      {"text",
       "using time server '%s'",
       {QString("ntp.example")},
       "using time server 'ntp.example'"},
      {"in order", "%s: %d", {QString("a"), 7}, "a: 7"},
      {"missing argument keeps the specifier", "%s and %s", {QString("one")}, "one and %s"},
      {"no arguments", "%d%%", {}, "%d%"},
      {"unknown specifiers stay", "%n %x %5d %p", {1, 2}, "%n %x %5d %p"},
      {"wrong kind stays", "%d", {QString("x")}, "%d"},
      {"a trailing percent stays", "100%", {1}, "100%"},
      {"filled text is not formatted again", "%s %d", {QString("%d"), 5}, "%d 5"},
      {"extra arguments are ignored", "%d", {1, 2, 3}, "1"},
      {"negative number", "%d", {-4}, "-4"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatText(c.text, c.args), c.expected) << c.what;
}

}  // namespace
