// Address lists as users type them into the settings: what the envelope and the header take.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "components/mail/AMailboxList.h"

namespace {

using Boxes = std::vector<std::pair<std::string, std::string>>;

Boxes Parse(const std::string& text, std::string* error = nullptr) {
  std::vector<TAMailbox> list;
  Boxes out;
  if (!ParseMailboxList(text, list, error)) return {{"?", "?"}};
  for (const TAMailbox& b : list) out.emplace_back(b.DisplayName, b.Address);
  return out;
}

TEST(MailboxList, AddressesAsUsersTypeThem) {
  const std::vector<std::pair<std::string, Boxes>> cases = {
      {"kelvane@example.test", {{"", "kelvane@example.test"}}},
      {"Zeitdienst <kelvane@example.test>", {{"Zeitdienst", "kelvane@example.test"}}},
      {"ops@example.test, boss@example.test",
       {{"", "ops@example.test"}, {"", "boss@example.test"}}},
      {"\"Doe, J\" <j@x.test>, k@x.test", {{"Doe, J", "j@x.test"}, {"", "k@x.test"}}},
      {"  <a@x.test>  ,,  b@x.test (night shift) ", {{"", "a@x.test"}, {"", "b@x.test"}}},
      {"\"Say \\\"hi\\\"\" <q@x.test>", {{"Say \"hi\"", "q@x.test"}}},
      {"Gr\xC3\xB6\xC3\x9F"
       "e <zeit@b\xC3\xBC"
       "cher.example>",
       {{"Gr\xC3\xB6\xC3\x9F"
         "e",
         "zeit@b\xC3\xBC"
         "cher.example"}}},
  };
  for (const auto& [text, boxes] : cases) EXPECT_EQ(Parse(text), boxes) << text;
}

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
      {"a@x.test\r\nRCPT TO: <evil@x.test>", "An address holds a control character"},
      {"a@x.test\nb@x.test", "An address holds a control character"},
  };
  for (const auto& [text, reason] : cases) {
    std::string error;
    EXPECT_EQ(Parse(text, &error), (Boxes{{"?", "?"}})) << text;
    EXPECT_EQ(error, reason) << text;
  }
  EXPECT_FALSE(
      IsAsciiAddress("zeit@b\xC3\xBC"
                     "cher.example"));
  EXPECT_TRUE(IsAsciiAddress("zeit@example.test"));
}

TEST(MailboxList, LargeAndHostileListsCostTimeInProportion) {
  // The longest list taken: many addresses; and deep comments and quotes that never close.
  std::string many;
  while (many.size() + 20 < MaxMailboxListSize) many += "user@example.test, ";
  const auto start = std::chrono::steady_clock::now();
  std::vector<TAMailbox> list;
  EXPECT_TRUE(ParseMailboxList(many, list));
  EXPECT_EQ(list.size(), many.size() / 19);
  EXPECT_FALSE(ParseMailboxList(many + "x@y.test", list)) << "over the size limit";
  EXPECT_FALSE(ParseMailboxList(std::string(MaxMailboxListSize, '('), list));
  EXPECT_FALSE(ParseMailboxList(std::string(MaxMailboxListSize / 2, '"'), list));
  EXPECT_FALSE(ParseMailboxList(std::string(MaxMailboxListSize, '<'), list));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
