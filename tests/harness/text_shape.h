#pragma once
// Checks a text against a shape: literal text with holes in braces, for the lines and mails
// whose numbers vary from run to run. A handful of holes covers what the tests read:
//   {n}   one or more digits              {n4}  exactly four digits (any count 1-9)
//   {f}   a decimal number, sign optional: 3, -1.25, +0.000120
//   {A3}  exactly three capital letters (any count 1-9)
//   {*}   one or more characters of one line (no CR, no LF), as few as let the rest match
//   { }   one or more blanks
// Every hole but { } is captured, in order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvtest {

enum class ShapeAt {
  Whole,     // the whole text has the shape
  Start,     // the text begins with it
  Anywhere,  // some part of the text has it (the first such part is captured)
};

// The captures when the text has the shape, else nothing. A shape with an unknown hole
// throws std::invalid_argument: a mistake in the test, not a mismatch.
std::optional<std::vector<std::string>> matchShape(std::string_view text, std::string_view shape,
                                                   ShapeAt at = ShapeAt::Whole);

}  // namespace kvtest
