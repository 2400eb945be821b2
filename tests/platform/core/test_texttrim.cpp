// The trimming rules the component families share.
#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <string_view>

#include "platform/core/texttrim.h"

TEST(TextTrim, EveryByteAtOrBelowTheBlankComesOffBothEnds) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  pool.example  ", "pool.example"},
      {"\x01\x1f"
       "a b\x7f\r\n",
       "a b\x7f"},                                  // DEL is no blank
      {std::string("\0x\0", 3), "x"},               // NUL is one
      {"\xc3\xa9t\xc3\xa9 ", "\xc3\xa9t\xc3\xa9"},  // bytes above 0x7f stay
      {"inner  blanks\tstay", "inner  blanks\tstay"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::TrimBlanks(c.text), c.trimmed) << c.text;
}

// A window's text is trimmed by the same rule: what comes off UTF-8 bytes comes off UTF-16
// units, and a blank of another script (no-break space) stays in both.
TEST(TextTrim, WindowTextsAreTrimmedByTheSameRule) {
  for (const std::string& bytes :
       {std::string(), std::string(" \t\r\n"), std::string("\x01 pool.example \x1f"),
        std::string("\xc2\xa0no-break\xc2\xa0"), std::string("\xc3\xa9t\xc3\xa9\r\n"),
        std::string("a\0", 2), std::string("inner  blanks\tstay ")}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(platform::TrimBlanks(QString::fromUtf8(bytes)).toStdString(),
              platform::TrimBlanks(bytes));
  }
}

// Where control characters are part of the text (ini files, values typed to the registry
// tool), only spaces and tabs come off, and what is left is a view of the text itself.
TEST(TextTrim, SpacesAndTabsOnlyWhereControlCharactersAreText) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {"", ""},
      {" \t \t", ""},
      {"\t key = value  ", "key = value"},
      {"\r\nvalue\x01\r\n", "\r\nvalue\x01\r\n"},
      {" \x1f"
       "a\x1f\t",
       "\x1f"
       "a\x1f"},
      {std::string(" \0 ", 3), std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    const std::string_view trimmed = platform::TrimSpacesAndTabs(c.text);
    EXPECT_EQ(trimmed, c.trimmed) << c.text;
    if (!trimmed.empty()) {
      EXPECT_GE(trimmed.data(), c.text.data());
      EXPECT_LE(trimmed.data() + trimmed.size(), c.text.data() + c.text.size());
    }
  }
}

// Where a format names the characters it trims: those of the set come off the start, the end
// or both, nothing else does, and the views are of the text itself. Where nothing is left the
// view stands where the text ends (from the start or both ends) or begins (from the end), so
// a reader that goes on from it goes on from the right place.
TEST(TextTrim, TheCharactersOfASetComeOffWhereAsked) {
  struct Case {
    std::string text, set, left, right, both;
  } cases[] = {
      {"<<a>>", "<>", "a>>", "<<a", "a"},
      {"  a ", " ", "a ", "  a", "a"},
      {"\r\nline\r\n", "\r\n", "line\r\n", "\r\nline", "line"},
      {"\"quoted\"", "\"", "quoted\"", "\"quoted", "quoted"},
      {"a b", " ", "a b", "a b", "a b"},  // inner characters stay
      {"///", "/", "", "", ""},           // nothing left
      {"", " ", "", "", ""},
      {"x", "", "x", "x", "x"},  // an empty set takes nothing
      {std::string("\0a\0", 3), std::string("\0", 1), std::string("a\0", 2), std::string("\0a", 2),
       "a"},  // NUL is a character like any
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string_view text = c.text;
    const std::string_view left = platform::TrimLeftCharsView(text, c.set);
    const std::string_view right = platform::TrimRightCharsView(text, c.set);
    const std::string_view both = platform::TrimCharsView(text, c.set);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.right);
    EXPECT_EQ(both, c.both);
    EXPECT_EQ(platform::TrimLeftChars(text, c.set), c.left);
    EXPECT_EQ(platform::TrimRightChars(text, c.set), c.right);
    EXPECT_EQ(platform::TrimChars(text, c.set), c.both);
    EXPECT_EQ(left.data() + left.size(), text.data() + text.size());
    EXPECT_EQ(right.data(), text.data());
    if (both.empty()) {
      EXPECT_EQ(both.data(), text.data() + text.size());
    }
  }
}
