/*
 * Matches a text against a shape in two steps: the shape is parsed once into pieces (literal runs
 * and typed holes), and then a backtracking search walks those pieces. Lengths gives each piece's
 * possible lengths at the current position, in the order to try them. MatchFrom tries each length
 * and recurses on what is left, undoing its capture when the rest fails. matchShape chooses the
 * start offsets to try and whether the match must use up the whole text.
 */
#include "tests/harness/text_shape.h"

#include <stdexcept>

namespace kvtest {
namespace {

struct Piece {
  enum Kind { Literal, Digits, Number, Capitals, Line, Blanks } kind = Literal;
  std::string text;  // Literal
  int count = 0;     // Digits and Capitals: 0 for one or more
};

// The shape starts with '{' when the hole branch is reached, so the first '}' closes the hole;
// "a{n" yields a literal "a" and then throws as unclosed.
std::vector<Piece> Parse(std::string_view shape) {
  std::vector<Piece> pieces;
  while (!shape.empty()) {
    const size_t open = shape.find('{');
    if (open != 0) {
      // When there is no '{', open is npos and the literal takes the whole remaining shape.
      pieces.push_back({Piece::Literal, std::string(shape.substr(0, open)), 0});
      shape.remove_prefix(open == std::string_view::npos ? shape.size() : open);
      continue;
    }
    const size_t close = shape.find('}');
    if (close == std::string_view::npos) throw std::invalid_argument("unclosed hole in a shape");
    const std::string_view hole = shape.substr(1, close - 1);
    shape.remove_prefix(close + 1);
    auto counted = [&](Piece::Kind kind) {
      if (hole.size() == 1) return Piece{kind, "", 0};
      // A one-letter hole means one or more; a second character must be 1 to 9, so {n0} and {n12}
      // throw.
      if (hole.size() != 2 || hole[1] < '1' || hole[1] > '9')
        throw std::invalid_argument("bad count in shape hole {" + std::string(hole) + "}");
      return Piece{kind, "", hole[1] - '0'};
    };
    if (hole == "f") {
      pieces.push_back({Piece::Number, "", 0});
    } else if (hole == "*") {
      pieces.push_back({Piece::Line, "", 0});
    } else if (hole == " ") {
      pieces.push_back({Piece::Blanks, "", 0});
    } else if (!hole.empty() && hole[0] == 'n') {
      pieces.push_back(counted(Piece::Digits));
    } else if (!hole.empty() && hole[0] == 'A') {
      pieces.push_back(counted(Piece::Capitals));
    } else {
      throw std::invalid_argument("unknown shape hole {" + std::string(hole) + "}");
    }
  }
  return pieces;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The lengths a hole may take at the start of rest, in the order to try them.
std::vector<size_t> Lengths(const Piece& p, std::string_view rest) {
  auto run = [&](auto fits, size_t from = 0) {
    size_t n = from;
    while (n < rest.size() && fits(rest[n])) ++n;
    return n;
  };
  std::vector<size_t> lengths;
  switch (p.kind) {
    case Piece::Literal:
      if (rest.substr(0, p.text.size()) == p.text) lengths.push_back(p.text.size());
      break;
    case Piece::Digits:
    case Piece::Capitals: {
      const size_t n =
          p.kind == Piece::Digits ? run(IsDigit) : run([](char c) { return c >= 'A' && c <= 'Z'; });
      // An exact count only checks that the run is long enough, not that it ends there: the next
      // piece must reject any surplus, as the literal '-' does for "2026-123-13".
      if (p.count > 0) {
        if (n >= size_t(p.count)) lengths.push_back(p.count);
      } else {
        // Longest first, so {n} and {A} are greedy.
        for (size_t k = n; k > 0; --k) lengths.push_back(k);
      }
      break;
    }
    case Piece::Number: {
      const size_t sign = !rest.empty() && (rest[0] == '-' || rest[0] == '+') ? 1 : 0;
      const size_t n = run([](char c) { return IsDigit(c) || c == '.'; }, sign);
      // For "-1.5 s", sign is 1 and the run stops at 4, so lengths 4, 3 and 2 are offered; "-." is
      // never offered, since "." holds no digit.
      for (size_t k = n; k > sign; --k) {
        const std::string_view body = rest.substr(sign, k - sign);
        if (body.find_first_of("0123456789") != std::string_view::npos) lengths.push_back(k);
      }
      break;
    }
    case Piece::Line: {
      const size_t n = run([](char c) { return c != '\r' && c != '\n'; });
      // Shortest first, so {*} is lazy: against "{*} and {*}", "x and y and z" gives "x" to the
      // first hole.
      for (size_t k = 1; k <= n; ++k) lengths.push_back(k);
      break;
    }
    case Piece::Blanks: {
      const size_t n = run([](char c) { return c == ' ' || c == '\t'; });
      // Only the whole run of blanks is offered, never a shorter one.
      if (n > 0) lengths.push_back(n);
      break;
    }
  }
  return lengths;
}

bool MatchFrom(const std::vector<Piece>& pieces, size_t i, std::string_view rest, bool toEnd,
               std::vector<std::string>& captures) {
  // Whole needs the text used up; Start and Anywhere accept text left over.
  if (i == pieces.size()) return !toEnd || rest.empty();
  const Piece& p = pieces[i];
  for (size_t len : Lengths(p, rest)) {
    const bool captured = p.kind != Piece::Literal && p.kind != Piece::Blanks;
    if (captured) captures.emplace_back(rest.substr(0, len));
    if (MatchFrom(pieces, i + 1, rest.substr(len), toEnd, captures)) return true;
    // Popping on failure keeps the captures in step with the path that finally matches.
    if (captured) captures.pop_back();
  }
  return false;
}

}  // namespace

std::optional<std::vector<std::string>> matchShape(std::string_view text, std::string_view shape,
                                                   ShapeAt at) {
  const std::vector<Piece> pieces = Parse(shape);
  // Anywhere also tries the empty suffix at text.size(); the first offset that matches wins.
  const size_t lastStart = at == ShapeAt::Anywhere ? text.size() : 0;
  for (size_t start = 0; start <= lastStart; ++start) {
    std::vector<std::string> captures;
    if (MatchFrom(pieces, 0, text.substr(start), at == ShapeAt::Whole, captures)) return captures;
  }
  return std::nullopt;
}

}  // namespace kvtest
