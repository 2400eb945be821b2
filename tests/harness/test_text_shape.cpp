// The shapes the tests check lines and mails with: a shape that accepted too much would let
// those tests pass on any text.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/harness/text_shape.h"

namespace {

using kvtest::matchShape;
using kvtest::ShapeAt;
using Captures = std::vector<std::string>;

TEST(TextShape, MatchesAndCapturesEachKindOfHole) {
  struct Case {
    const char* text;
    const char* shape;
    ShapeAt at;
    std::optional<Captures> want;
  };
  const std::vector<Case> cases = {
      // Digits: a run, or a given count.
      {"took 2500 ms", "took {n} ms", ShapeAt::Whole, Captures{"2500"}},
      {"took  ms", "took {n} ms", ShapeAt::Whole, std::nullopt},
      {"took 25x0 ms", "took {n} ms", ShapeAt::Whole, std::nullopt},
      {"2026-12-13", "{n4}-{n2}-{n2}", ShapeAt::Whole, Captures{"2026", "12", "13"}},
      {"226-12-13", "{n4}-{n2}-{n2}", ShapeAt::Whole, std::nullopt},
      {"2026-123-13", "{n4}-{n2}-{n2}", ShapeAt::Whole, std::nullopt},
      // Numbers: sign optional, at least one digit.
      {") -1.500123 +/- 0.000120", ") {f} +/- {f}", ShapeAt::Whole,
       Captures{"-1.500123", "0.000120"}},
      {"wrong by +2 seconds", "wrong by {f} seconds", ShapeAt::Whole, Captures{"+2"}},
      {"wrong by -. seconds", "wrong by {f} seconds", ShapeAt::Whole, std::nullopt},
      // Capitals: exactly so many.
      {"13 DEC 2026", "{n2} {A3} {n4}", ShapeAt::Whole, Captures{"13", "DEC", "2026"}},
      {"13 Dec 2026", "{n2} {A3} {n4}", ShapeAt::Whole, std::nullopt},
      {"13 DECE 2026", "{n2} {A3} {n4}", ShapeAt::Whole, std::nullopt},
      // One line of anything, as short as lets the rest match, never across a line end.
      {"clock of a.b and left", "clock of {*} and left", ShapeAt::Whole, Captures{"a.b"}},
      {"clock of  and left", "clock of {*} and left", ShapeAt::Whole, std::nullopt},
      {"clock of a\r\nb and left", "clock of {*} and left", ShapeAt::Whole, std::nullopt},
      {"x and y and z", "{*} and {*}", ShapeAt::Whole, Captures{"x", "y and z"}},
      // Blanks: one or more, not captured.
      {"Error:   difference", "Error:{ }difference", ShapeAt::Whole, Captures{}},
      {"Error:difference", "Error:{ }difference", ShapeAt::Whole, std::nullopt},
      // Where the shape must lie.
      {"Kelvane report\r\nmore", "Kelvane report\r\n", ShapeAt::Whole, std::nullopt},
      {"Kelvane report\r\nmore", "Kelvane report\r\n", ShapeAt::Start, Captures{}},
      {"A Kelvane report\r\n", "Kelvane report\r\n", ShapeAt::Start, std::nullopt},
      {"A Kelvane report\r\n", "Kelvane report\r\n", ShapeAt::Anywhere, Captures{}},
      {"[12 ms] [34 ms]", "[{n} ms]", ShapeAt::Anywhere, Captures{"12"}},
      {"", "{n}", ShapeAt::Anywhere, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.shape);
    EXPECT_EQ(matchShape(c.text, c.shape, c.at), c.want);
  }
}

TEST(TextShape, AMistakenShapeThrows) {
  for (const char* shape : {"{x}", "{n0}", "{n12}", "{", "a{n"}) {
    EXPECT_THROW(matchShape("1", shape), std::invalid_argument) << shape;
  }
}

}  // namespace
