// Address lists as users type them into the settings: what the envelope and the header take.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "components/mail/AMailboxList.h"

namespace {

using Boxes = std::vector<std::pair<std::string, std::string>>;

// A refused list comes back as the single pair ("?", "?"), so it differs from any expected list of
// real boxes, and the refusal tests compare against exactly that marker. Each pair is (display
// name, address).
Boxes Parse(const std::string& text, std::string* error = nullptr) {
  std::vector<TAMailbox> list;
  Boxes out;
  if (!ParseMailboxList(text, list, error)) return {{"?", "?"}};
  for (const TAMailbox& b : list) out.emplace_back(b.DisplayName, b.Address);
  return out;
}

// The fifth case shows that empty entries between commas are dropped and that a trailing comment
// is not taken as a display name. A domain in UTF-8 is accepted here; IsAsciiAddress tells such
// addresses apart below.
TEST(MailboxList, AddressesAsUsersTypeThem) {
  const std::vector<std::pair<std::string, Boxes>> cases = {
      {"kelvane@example.test", {{"", "kelvane@example.test"}}},
      {"Zeitdienst <kelvane@example.test>", {{"Zeitdienst", "kelvane@example.test"}}},
      {"ops@example.test, boss@example.test",
       {{"", "ops@example.test"}, {"", "boss@example.test"}}},
      {"\"Doe, J\" <j@x.test>, k@x.test", {{"Doe, J", "j@x.test"}, {"", "k@x.test"}}},
      {"  <a@x.test>  ,,  b@x.test (night shift) ", {{"", "a@x.test"}, {"", "b@x.test"}}},
      {"\"Say \\\"hi\\\"\" <q@x.test>", {{"Say \"hi\"", "q@x.test"}}},
      // A quoted local part keeps its quotes for the envelope (RFC 5321 section 4.1.2).
      {"\"john doe\"@example.test", {{"", "\"john doe\"@example.test"}}},
      {"John <\"j.@doe\"@example.test>", {{"John", "\"j.@doe\"@example.test"}}},
      {"\"a\\\"b\"@example.test", {{"", "\"a\\\"b\"@example.test"}}},
      {"Gr\xC3\xB6\xC3\x9F"
       "e <zeit@b\xC3\xBC"
       "cher.example>",
       {{"Gr\xC3\xB6\xC3\x9F"
         "e",
         "zeit@b\xC3\xBC"
         "cher.example"}}},
  };
  // Vectors of pairs compare element by element, so the order of the boxes counts too.
  for (const auto& [text, boxes] : cases) EXPECT_EQ(Parse(text), boxes) << text;
}

// Each reason quotes the whole input, not the piece that failed. Only the two inputs with line
// breaks get a fixed reason that does not repeat the text.
TEST(MailboxList, WhatIsNoAddressIsRefusedWithAReason) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "No mail address is given"},
      {" , ", "No mail address is given"},
      {"ops@example.test; boss", "'ops@example.test; boss' is not a mail address"},
      {"kelvane", "'kelvane' is not a mail address"},
      {"Name <a@x.test", "'Name <a@x.test' is not a mail address"},
      {"<a@x.test> <b@x.test>", "'<a@x.test> <b@x.test>' is not a mail address"},
      {"a@x.test>", "'a@x.test>' is not a mail address"},
      {"\"open <a@x.test>", "'\"open <a@x.test>' is not a mail address"},
      {"(open a@x.test", "'(open a@x.test' is not a mail address"},
      {"a@@x.test", "'a@@x.test' is not a mail address"},
      {"a@x..test", "'a@x..test' is not a mail address"},
      {"a b@x.test", "'a b@x.test' is not a mail address"},
      // A dot-atom has no dot at either end and never two in a row.
      {".a@x.test", "'.a@x.test' is not a mail address"},
      {"a.@x.test", "'a.@x.test' is not a mail address"},
      {"a..b@x.test", "'a..b@x.test' is not a mail address"},
      {"<a..b@x.test>", "'<a..b@x.test>' is not a mail address"},
      {"\"open@x.test", "'\"open@x.test' is not a mail address"},
      {"\"a\\\"@x.test", "'\"a\\\"@x.test' is not a mail address"},
      {"a@x.test\r\nRCPT TO: <evil@x.test>", "An address holds a control character"},
      {"a@x.test\nb@x.test", "An address holds a control character"},
  };
  for (const auto& [text, reason] : cases) {
    // A fresh string for each case, so a reason left over from the previous case cannot pass.
    std::string error;
    EXPECT_EQ(Parse(text, &error), (Boxes{{"?", "?"}})) << text;
    EXPECT_EQ(error, reason) << text;
  }
  EXPECT_FALSE(
      IsAsciiAddress("zeit@b\xC3\xBC"
                     "cher.example"));
  EXPECT_TRUE(IsAsciiAddress("zeit@example.test"));
}

// ParseOriginator must return true exactly when the reason is empty, and must leave the error
// empty on success. Only the one accepted case has its address checked.
TEST(MailboxList, TheOriginatorIsOneMailbox) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zeitdienst <kelvane@example.test>", ""},
      {"", "No mail address is given"},
      {"  \t ", "No mail address is given"},
      {"<>", "'<>' is not a mail address"},
      {"a@x.test, b@x.test", "The originator must be one mail address, not several"},
  };
  for (const auto& [text, reason] : cases) {
    TAMailbox box;
    std::string error;
    EXPECT_EQ(ParseOriginator(text, box, &error), reason.empty()) << text;
    EXPECT_EQ(error, reason) << text;
    if (reason.empty()) {
      EXPECT_EQ(box.Address, "kelvane@example.test");
    }
  }
}

// The local part is compared with its case, the domain without. A second '@' in one address never
// matches the address without it.
TEST(MailboxList, SameMailAddressIgnoresTheCaseOfTheDomainOnly) {
  EXPECT_TRUE(SameMailAddress("ops@x.test", "ops@X.TEST"));
  EXPECT_FALSE(SameMailAddress("ops@x.test", "Ops@x.test"));
  EXPECT_FALSE(SameMailAddress("ops@x.test", "ops@x.tes"));
  EXPECT_FALSE(SameMailAddress("a@b@x.test", "a@x.test"));
}

TEST(MailboxList, LargeAndHostileListsCostTimeInProportion) {
  // The longest list taken: many addresses; and deep comments and quotes that never close.
  std::string many;
  while (many.size() + 20 < MaxMailboxListSize) many += "user@example.test, ";
  // The clock covers all five parses below, so the five-second bound is for them together.
  const auto start = std::chrono::steady_clock::now();
  std::vector<TAMailbox> list;
  EXPECT_TRUE(ParseMailboxList(many, list));
  EXPECT_EQ(list.size(), many.size() / 19);
  EXPECT_FALSE(ParseMailboxList(many + "x@y.test", list)) << "over the size limit";
  // Parentheses that never close, quotes, and angle brackets, each near the size limit, must all
  // be refused within the bound checked at the end.
  EXPECT_FALSE(ParseMailboxList(std::string(MaxMailboxListSize, '('), list));
  EXPECT_FALSE(ParseMailboxList(std::string(MaxMailboxListSize / 2, '"'), list));
  EXPECT_FALSE(ParseMailboxList(std::string(MaxMailboxListSize, '<'), list));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
