// The one trimming rule the component families share.
#include <gtest/gtest.h>

#include <string>

#include "platform/texttrim.h"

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
